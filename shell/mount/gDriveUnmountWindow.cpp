#include "shell/mount/gDriveUnmountWindow.h"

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
gDriveUnmountWindow::ShellFactory& Factory()
{
    static gDriveUnmountWindow::ShellFactory factory;
    return factory;
}
std::function<void(gDriveUnmountWindow*)>& OpenedHook()
{
    static std::function<void(gDriveUnmountWindow*)> hook;
    return hook;
}
} // namespace

void gDriveUnmountWindow::SetShellFactoryForTesting(ShellFactory factory) { Factory() = std::move(factory); }
void gDriveUnmountWindow::SetOpenedHookForTesting(std::function<void(gDriveUnmountWindow*)> hook)
{
    OpenedHook() = std::move(hook);
}

gDriveUnmountWindow::gDriveUnmountWindow(QWidget* parent) : QDialog(parent)
{
    const gDriveMountShells::Form form = gDriveMountShells::LayOut(this, gOstrelleLanguageStrings::kCaption_unmount());
    GroupBox1 = form.group;
    gCanvasButton1 = form.icon;
    StaticText1 = form.text;
    ProgressBar1 = form.bar;
    gCanvasButton1_Open();

    gAuthenticatedShell1 = Factory() ? Factory()(this) : new gAuthenticatedShell(this);
    connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
            &gDriveUnmountWindow::gAuthenticatedShell1_ReadyToStart);
    connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, [this] {
        if (closing_)
            FinishClose();
    });

    // Both timers run from the window's creation, whatever the shell does.
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &gDriveUnmountWindow::Timer1_Action);
    Timer1.start();
    Timer2.setInterval(15000);
    connect(&Timer2, &QTimer::timeout, this, &gDriveUnmountWindow::Timer2_Action);
    Timer2.start();

    closeFallback_.setSingleShot(true);
    connect(&closeFallback_, &QTimer::timeout, this, [this] {
        gDriveMountShells::EndNow(gAuthenticatedShell1);
        FinishClose();
    });
}

gDriveUnmountWindow::~gDriveUnmountWindow() = default;

void gDriveUnmountWindow::gCanvasButton1_Open()
{
    try {
        gCanvasButton1->Setup(buttonunmount(), buttonmountmask(), QImage(),
                              QImage(), QString(), QString(), nullptr, nullptr, true, nullptr);
        gCanvasButton1->Disable(true);
    } catch (...) {
        Application_BetaError(QStringLiteral("DUW/CB1/O"));
    }
}

void gDriveUnmountWindow::Constructor(const QString& disk)
{
    try {
        StaticText1->setText(disk);
        success = false;
        thedisk = disk;
        if (!gDriveMountCommands::IsDeviceName(disk)) {
            // Not a device name: nothing reaches a command line.
            Application_Log(QStringLiteral("Unmount refused: not a device name"));
            Refuse();
            return;
        }
        platform::MountQueries& queries = platform::TheMountQueries();
        const bool arbitration = queries.arbitrationPid() != 0;
        const gDriveCommandWords words = gDriveMountShells::Words(queries.words());
        if (words.disktool.isEmpty()) {
            Refuse();
            return;
        }
        QString slices;
        if (arbitration && gDriveMountCommands::IsWholeDisk(disk))
            slices = queries.sliceListing(disk);
        commands = gDriveMountCommands::UnmountLine(disk, arbitration, slices, gSudo, gSudoKill, words);
        gAuthenticatedShell1->Initialise();
        if (!finished_)
            exec();
    } catch (...) {
        Application_BetaError(QStringLiteral("DUW/M/C"));
    }
}

void gDriveUnmountWindow::Refuse()
{
    // Nothing was sent and nothing will be: no poll, no deadline.
    Timer1.stop();
    Timer2.stop();
    closing_ = true;
    finished_ = true;
    success = false;
}

void gDriveUnmountWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (OpenedHook())
        OpenedHook()(this);
}

void gDriveUnmountWindow::gAuthenticatedShell1_ReadyToStart()
{
    try {
        if (!closing_ && !commands.isEmpty())
            gAuthenticatedShell1->WriteLine(commands);
    } catch (...) {
        Application_BetaError(QStringLiteral("DUW/AS1/RTS"));
    }
}

void gDriveUnmountWindow::Poll()
{
    const QString listing = platform::TheMountQueries().mountListing();
    success = !gDriveMountCommands::ListingNamesDevice(listing, thedisk);
}

void gDriveUnmountWindow::Timer1_Action()
{
    try {
        if (closing_)
            return;
        Poll();
        if (success || UserCancelled()) {
            if (UserCancelled())
                success = false;
            CloseWindow();
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("DUW/T1/A"));
    }
}

void gDriveUnmountWindow::Timer2_Action()
{
    try {
        if (closing_)
            return;
        Poll();
        CloseWindow();
    } catch (...) {
        Application_BetaError(QStringLiteral("DUW/T2/A"));
    }
}

void gDriveUnmountWindow::CloseWindow()
{
    if (closing_)
        return;
    closing_ = true;
    Timer1.stop();
    Timer2.stop();
    if (gDriveMountShells::StopShell(gAuthenticatedShell1)) {
        closeFallback_.start(gDriveMountShells::kCloseWaitMs);
        return;
    }
    FinishClose();
}

void gDriveUnmountWindow::FinishClose()
{
    if (finished_)
        return;
    if (gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning())
        return;  // Done follows; the fallback timer still runs
    finished_ = true;
    closeFallback_.stop();
    if (isVisible())
        QDialog::done(QDialog::Rejected);
}

void gDriveUnmountWindow::keyPressEvent(QKeyEvent* event)
{
    if (gDriveMountShells::IsCancelGesture(event))
        cancelRequested_ = true;
    // The window takes no other keys.
    event->accept();
}

void gDriveUnmountWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

void gDriveUnmountWindow::reject()
{
    // The close box: success false, as every open poll left it. Once the
    // window has decided and only waits for its shell, the verdict stands.
    if (closing_)
        return;
    success = false;
    CloseWindow();
}
