#include "shell/mount/gDriveMountWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "platform/MountQueries.h"
#include "shell/ShellSupport.h"
#include "shell/gPrivilegedShell.h"
#include "shell/mount/gDriveMountShells.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"

#include <QLabel>

namespace {
gDriveVolumeWindow::ShellFactory& Factory()
{
    static gDriveVolumeWindow::ShellFactory factory;
    return factory;
}
std::function<void(gDriveMountWindow*)>& OpenedHook()
{
    static std::function<void(gDriveMountWindow*)> hook;
    return hook;
}
} // namespace

void gDriveMountWindow::SetShellFactoryForTesting(ShellFactory factory) { Factory() = std::move(factory); }
void gDriveMountWindow::SetOpenedHookForTesting(std::function<void(gDriveMountWindow*)> hook)
{
    OpenedHook() = std::move(hook);
}

gDriveMountWindow::gDriveMountWindow(QWidget* parent)
    : gDriveVolumeWindow(parent, gOstrelleLanguageStrings::kCaption_Mount())
{
    gCanvasButton1_Open();

    Timer_Closer.setInterval(10000);
    connect(&Timer_Closer, &QTimer::timeout, this, &gDriveMountWindow::Timer_Closer_Action);
    Timer_Closer.start();

    gAuthenticatedShell1 = AddShell(Factory());
    connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, &gDriveMountWindow::gAuthenticatedShell1_Done);
    connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
            &gDriveMountWindow::gAuthenticatedShell1_ReadyToStart);
    gAuthenticatedShell2 = AddShell(Factory());
    connect(gAuthenticatedShell2, &gPrivilegedShell::Done, this, &gDriveMountWindow::gAuthenticatedShell2_Done);
    connect(gAuthenticatedShell2, &gPrivilegedShell::ReadyToStart, this,
            &gDriveMountWindow::gAuthenticatedShell2_ReadyToStart);

    Timer_Shell2Check.setSingleShot(true);
    Timer_Shell2Check.setInterval(2000);
    connect(&Timer_Shell2Check, &QTimer::timeout, this, &gDriveMountWindow::Timer_Shell2Check_Action);
    Timer_Shell1Check.setSingleShot(true);
    Timer_Shell1Check.setInterval(2000);
    connect(&Timer_Shell1Check, &QTimer::timeout, this, &gDriveMountWindow::Timer_Shell1Check_Action);

    Shell_BindFileClose(this, [this] {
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
        gCanvasButton1->Setup(buttonmount(), buttonmountmask(), QImage(), QImage(), QString(), QString(), nullptr,
                              nullptr, true, nullptr);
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
        RunModal();
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/M/C"));
    }
}

void gDriveMountWindow::StopTimers()
{
    Timer_Closer.stop();
    Timer_Shell1Check.stop();
    Timer_Shell2Check.stop();
}

void gDriveMountWindow::showEvent(QShowEvent* event)
{
    gDriveVolumeWindow::showEvent(event);
    if (OpenedHook())
        OpenedHook()(this);
}

void gDriveMountWindow::gAuthenticatedShell1_ReadyToStart()
{
    try {
        if (Closing())
            return;
        Timer_Closer.start();  // the 10 s count starts again now
        platform::MountQueries& queries = platform::TheMountQueries();
        const bool arbitration = queries.arbitrationPid() != 0;
        const QString node = arbitration ? QString() : queries.kernelNode(thedisk);
        const QString line = gDriveMountCommands::MountLine(thedisk, arbitration, gSudo, gSudoKill, words_, node);
        if (line.isEmpty()) {
            // No node of the kernel's for it: nothing can mount it.
            Application_Log(QStringLiteral("Mount refused: no device node for ") + thedisk);
            CloseWindow();
            return;
        }
        gAuthenticatedShell1->WriteLine(line);
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/AS1/RTS"));
    }
}

void gDriveMountWindow::gAuthenticatedShell1_Done()
{
    if (!Closing())
        Timer_Shell1Check.start();
}

void gDriveMountWindow::Timer_Shell1Check_Action()
{
    try {
        if (Closing())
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
        if (Closing())
            return;
        platform::MountQueries& queries = platform::TheMountQueries();
        const bool arbitration = queries.arbitrationPid() != 0;
        const QString node = arbitration ? QString() : queries.kernelNode(thedisk);
        const QString line = gDriveMountCommands::RepairMountLine(thedisk, gSudo, gSudoKill, words_, arbitration, node);
        if (!line.isEmpty())
            gAuthenticatedShell2->WriteLine(line);
    } catch (...) {
        Application_BetaError(QStringLiteral("DMW/AS2/RTS"));
    }
}

void gDriveMountWindow::gAuthenticatedShell2_Done()
{
    if (!Closing())
        Timer_Shell2Check.start();
}

void gDriveMountWindow::Timer_Shell2Check_Action()
{
    try {
        if (Closing())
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
