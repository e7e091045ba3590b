#include "shell/mount/gDriveMountWindow.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "platform/MountQueries.h"
#include "shell/gAuthenticatedShell.h"
#include "shell/mount/gDriveMountShells.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace {
gDriveMountWindow::ShellFactory& Factory()
{
    static gDriveMountWindow::ShellFactory factory;
    return factory;
}
std::function<void(gDriveMountWindow*)>& OpenedHook()
{
    static std::function<void(gDriveMountWindow*)> hook;
    return hook;
}
gPrivilegedShell* NewShell(QObject* parent)
{
    return Factory() ? Factory()(parent) : new gAuthenticatedShell(parent);
}
} // namespace

void gDriveMountWindow::SetShellFactoryForTesting(ShellFactory factory) { Factory() = std::move(factory); }
void gDriveMountWindow::SetOpenedHookForTesting(std::function<void(gDriveMountWindow*)> hook)
{
    OpenedHook() = std::move(hook);
}

gDriveMountWindow::gDriveMountWindow(QWidget* parent) : QDialog(parent)
{
    const gDriveMountShells::Form form = gDriveMountShells::LayOut(this, gOstrelleLanguageStrings::kCaption_Mount());
    GroupBox1 = form.group;
    gCanvasButton1 = form.icon;
    StaticText1 = form.text;
    ProgressBar1 = form.bar;
    gCanvasButton1_Open();

    Timer_Closer.setInterval(10000);
    connect(&Timer_Closer, &QTimer::timeout, this, &gDriveMountWindow::Timer_Closer_Action);
    Timer_Closer.start();

    gAuthenticatedShell1 = NewShell(this);
    connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, &gDriveMountWindow::gAuthenticatedShell1_Done);
    connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
            &gDriveMountWindow::gAuthenticatedShell1_ReadyToStart);
    gAuthenticatedShell2 = NewShell(this);
    connect(gAuthenticatedShell2, &gPrivilegedShell::Done, this, &gDriveMountWindow::gAuthenticatedShell2_Done);
    connect(gAuthenticatedShell2, &gPrivilegedShell::ReadyToStart, this,
            &gDriveMountWindow::gAuthenticatedShell2_ReadyToStart);

    Timer_Shell2Check.setSingleShot(true);
    Timer_Shell2Check.setInterval(2000);
    connect(&Timer_Shell2Check, &QTimer::timeout, this, &gDriveMountWindow::Timer_Shell2Check_Action);
    Timer_Shell1Check.setSingleShot(true);
    Timer_Shell1Check.setInterval(2000);
    connect(&Timer_Shell1Check, &QTimer::timeout, this, &gDriveMountWindow::Timer_Shell1Check_Action);

    closeFallback_.setSingleShot(true);
    connect(&closeFallback_, &QTimer::timeout, this, [this] {
        gDriveMountShells::EndNow(gAuthenticatedShell1);
        gDriveMountShells::EndNow(gAuthenticatedShell2);
        FinishClose();
    });

    if (MenuBar1* bar = MenuBar1::Accessor())
        bar->BindToWindow(this, QStringLiteral("FileClose"), [this] {
            try {
                reject();
            } catch (...) {
                Application_BetaError(QStringLiteral("DMW/MH/FC"));
            }
        });
}

gDriveMountWindow::~gDriveMountWindow() = default;

void gDriveMountWindow::gCanvasButton1_Open()
{
    try {
        // Enabled, but a click does nothing: the window handles no Action.
        gCanvasButton1->Setup(buttonmount(), buttonmountmask(), QImage(),
                              QImage(), QString(), QString(), nullptr, nullptr, true, nullptr);
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/CB1/O"));
    }
}

void gDriveMountWindow::Constructor(const QString& disk)
{
    try {
        thedisk = disk;
        StaticText1->setText(QStringLiteral("/dev/") + disk);
        if (!gDriveMountCommands::IsDeviceName(disk)) {
            Application_Log(QStringLiteral("Mount refused: not a device name"));
            Refuse();
            return;
        }
        words_ = gDriveMountShells::Words(platform::TheMountQueries().words());
        if (words_.disktool.isEmpty()) {
            Refuse();
            return;
        }
        gAuthenticatedShell1->Initialise();
        if (!finished_)
            exec();
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/M/C"));
    }
}

void gDriveMountWindow::Refuse()
{
    // Nothing was sent and nothing will be.
    Timer_Closer.stop();
    closing_ = true;
    finished_ = true;
    success = false;
}

void gDriveMountWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (OpenedHook())
        OpenedHook()(this);
}

void gDriveMountWindow::gAuthenticatedShell1_ReadyToStart()
{
    try {
        if (closing_)
            return;
        Timer_Closer.start();  // the 10 s count starts again now
        const bool arbitration = platform::TheMountQueries().arbitrationPid() != 0;
        const QString line = gDriveMountCommands::MountLine(thedisk, arbitration, gSudo, gSudoKill, words_);
        if (!line.isEmpty())
            gAuthenticatedShell1->WriteLine(line);
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/AS1/RTS"));
    }
}

void gDriveMountWindow::gAuthenticatedShell1_Done()
{
    if (closing_) {
        FinishClose();
        return;
    }
    Timer_Shell1Check.start();
}

void gDriveMountWindow::Timer_Shell1Check_Action()
{
    try {
        if (closing_)
            return;
        success = gDriveMountCommands::ListingShowsDevice(platform::TheMountQueries().mountListing(), thedisk);
        if (success || UserCancelled()) {
            if (UserCancelled())
                success = false;
            CloseWindow();
            return;
        }
        gAuthenticatedShell2->Initialise();
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/TS1C/A"));
    }
}

void gDriveMountWindow::gAuthenticatedShell2_ReadyToStart()
{
    try {
        if (closing_)
            return;
        const QString line = gDriveMountCommands::RepairMountLine(thedisk, gSudo, gSudoKill, words_);
        if (!line.isEmpty())
            gAuthenticatedShell2->WriteLine(line);
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/AS2/RTS"));
    }
}

void gDriveMountWindow::gAuthenticatedShell2_Done()
{
    if (closing_) {
        FinishClose();
        return;
    }
    Timer_Shell2Check.start();
}

void gDriveMountWindow::Timer_Shell2Check_Action()
{
    try {
        if (closing_)
            return;
        success = gDriveMountCommands::ListingShowsDeviceExactly(platform::TheMountQueries().mountListing(), thedisk);
        if (success || UserCancelled()) {
            if (UserCancelled())
                success = false;
            CloseWindow();
        }
        // Otherwise the closing timer ends the window.
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/TS2C/A"));
    }
}

void gDriveMountWindow::Timer_Closer_Action()
{
    CloseWindow();
}

bool gDriveMountWindow::ShellsRunning() const
{
    return (gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning())
        || (gAuthenticatedShell2 && gAuthenticatedShell2->IsRunning());
}

void gDriveMountWindow::CloseWindow()
{
    if (closing_)
        return;
    closing_ = true;
    Timer_Closer.stop();
    Timer_Shell1Check.stop();
    Timer_Shell2Check.stop();
    const bool first = gDriveMountShells::StopShell(gAuthenticatedShell1);
    const bool second = gDriveMountShells::StopShell(gAuthenticatedShell2);
    if (first || second) {
        closeFallback_.start(gDriveMountShells::kCloseWaitMs);
        return;
    }
    FinishClose();
}

void gDriveMountWindow::FinishClose()
{
    if (finished_ || ShellsRunning())
        return;
    finished_ = true;
    closeFallback_.stop();
    if (isVisible())
        QDialog::done(QDialog::Rejected);
}

void gDriveMountWindow::keyPressEvent(QKeyEvent* event)
{
    if (gDriveMountShells::IsCancelGesture(event))
        cancelRequested_ = true;
    event->accept();
}

void gDriveMountWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

void gDriveMountWindow::reject()
{
    // The close box and File > Close: success false, unless the window has
    // already decided and only waits for its shells to end.
    if (closing_)
        return;
    success = false;
    CloseWindow();
}
