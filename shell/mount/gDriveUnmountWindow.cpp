#include "shell/mount/gDriveUnmountWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "platform/MountQueries.h"
#include "shell/ShellSupport.h"
#include "shell/gPrivilegedShell.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountShells.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"

namespace {
gDriveVolumeWindow::ShellFactory& Factory()
{
    static gDriveVolumeWindow::ShellFactory factory;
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

gDriveUnmountWindow::gDriveUnmountWindow(QWidget* parent)
    : gDriveVolumeWindow(parent, gOstrelleLanguageStrings::kCaption_unmount())
{
    gCanvasButton1_Open();

    gAuthenticatedShell1 = AddShell(Factory());
    connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
            &gDriveUnmountWindow::gAuthenticatedShell1_ReadyToStart);

    // Both timers run from the window's creation, whatever the shell does.
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &gDriveUnmountWindow::Timer1_Action);
    Timer1.start();
    Timer2.setInterval(15000);
    connect(&Timer2, &QTimer::timeout, this, &gDriveUnmountWindow::Timer2_Action);
    Timer2.start();

    // File > Close is the close box: success false once the shell has ended.
    Shell_BindFileClose(this, [this] {
        try {
            reject();
        } catch (...) {
            Application_BetaError(QStringLiteral("DUW/MH/FC"));
        }
    });
}

gDriveUnmountWindow::~gDriveUnmountWindow() = default;

void gDriveUnmountWindow::gCanvasButton1_Open()
{
    try {
        gCanvasButton1->Setup(buttonunmount(), buttonmountmask(), QImage(), QImage(), QString(), QString(), nullptr,
                              nullptr, true, nullptr);
        // The control itself is disabled, not the button's own state: the
        // picture keeps its normal look and the control takes no mouse input.
        gCanvasButton1->setEnabled(false);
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
        QStringList nodes;
        if (!arbitration && words.kernelNodes) {
            nodes = gDriveMountShells::MountedNodes(queries, disk);
            if (nodes.isEmpty()) {
                // Nothing of it is mounted: nothing to run, no password asked.
                Poll();
                const bool free = success;
                Refuse();
                success = free;
                return;
            }
        }
        commands = gDriveMountCommands::UnmountLine(disk, arbitration, slices, gSudo, gSudoKill, words, nodes);
        if (commands.isEmpty()) {
            // A mounted volume without a device node of its own: it cannot
            // be unmounted from here, and no line names a node that is not.
            Application_Log(QStringLiteral("Unmount refused: no device node for a volume of ") + disk);
            Refuse();
            return;
        }
        gAuthenticatedShell1->Initialise();
        RunModal();
    } catch (...) {
        Application_BetaError(QStringLiteral("DUW/M/C"));
    }
}

void gDriveUnmountWindow::StopTimers()
{
    Timer1.stop();
    Timer2.stop();
}

void gDriveUnmountWindow::showEvent(QShowEvent* event)
{
    gDriveVolumeWindow::showEvent(event);
    if (OpenedHook())
        OpenedHook()(this);
}

void gDriveUnmountWindow::gAuthenticatedShell1_ReadyToStart()
{
    try {
        if (!Closing() && !commands.isEmpty())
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
        if (Closing())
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
        if (Closing())
            return;
        Poll();
        CloseWindow();
    } catch (...) {
        Application_BetaError(QStringLiteral("DUW/T2/A"));
    }
}
