// Shows the defragment window on a loop disk with a fragmented HFS+ volume,
// for screenshots (scripts/screenshot). Root only; the disk is detached when
// the program ends (also on SIGTERM, which the screenshot script sends).
//
//   defrag-show before    the map as read, Start offered
//   defrag-show during    Start pressed; the engine's lines are slowed down
//                         so that the run can be photographed while it moves
//   defrag-show after     Start pressed; the window after the run has ended

#include "DefragLoopDisk.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "defrag/gDriveDefragmentWindow.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxMountQueries.h"
#include "shell/gPrivilegedShell.h"
#include "shell/mount/gDriveMountWindow.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// An Extentor that runs the real one and hands its lines on slowly.
bool WriteSlowEngine(const QString& folder, const QString& real)
{
    QFile f(folder + QStringLiteral("/Extentor"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/bash\n\"" + real.toUtf8() +
            "\" \"$@\" | while IFS= read -r line; do\n"
            "  printf '%s\\n' \"$line\"\n"
            "  case \"$line\" in Progress,UpdateExtent*) sleep 0.3 ;; esac\n"
            "done\n");
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string moment = argc > 1 ? argv[1] : "before";
    if (::geteuid() != 0) {
        std::fprintf(stderr, "defrag-show: needs root (loop devices)\n");
        return 1;
    }
    QApplication app(argc, argv);
    MenuBar1::Accessor();
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    const QString build = QString::fromLocal8Bit(std::getenv("KORVANE_BINARY_DIR") ? std::getenv("KORVANE_BINARY_DIR")
                                                                                      : "build");
    QTemporaryDir prefs, support;
    korvane::testing::TempFolder tmp;
    DefragLoopDisk disk(tmp.path());
    if (!disk.ok()) {
        std::fprintf(stderr, "defrag-show: %s\n", disk.error.c_str());
        return 1;
    }
    platform::testing::SetPreferencesFolder(prefs.path());
    QString engineFolder = QDir(build).absoluteFilePath(QStringLiteral("tools/extentor")) + QLatin1Char('/');
    if (moment == "during") {
        if (!WriteSlowEngine(support.path(), engineFolder + QStringLiteral("Extentor")))
            return 1;
        engineFolder = support.path() + QLatin1Char('/');
    }
    platform::testing::SetSupportFolder(engineFolder);
    Global_SetCommandPrefixes(true);
    platform::testing::SetMountQueries(std::make_shared<platform::LinuxMountQueries>(
        nullptr, QDir(build).absoluteFilePath(QStringLiteral("tools/commands/disktool")) + QLatin1Char('/')));

    // The banner's record of the volume.
    auto record = std::make_shared<gDriveTypeValueClass>(disk.volume);
    record->SetProperty(QStringLiteral("Content"), QStringLiteral("48465300-0000-11AA-AA11-00306543ECAC"));
    record->SetProperty(QStringLiteral("Size"), QString::number(DefragLoopDisk::kVolumeBytes));
    record->SetProperty(QStringLiteral("DisplayName"), QStringLiteral("Defrag HD"));
    gDrives.AddItem(record);

    // The messages are answered and this kernel's mount attempt is cut short,
    // so that the window itself stays in front.
    gDialogTesting::SetDialogObserver([](gDialogWindow* d) {
        QTimer::singleShot(300, d, [d] { d->buttons[0]->DoAction(); });
    });
    gDriveMountWindow::SetOpenedHookForTesting([](gDriveMountWindow* w) { QTimer::singleShot(0, w, [w] { w->reject(); }); });
    gDriveDefragmentWindow::SetOpenedHookForTesting([moment](gDriveDefragmentWindow* w) {
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [w, moment] {
            if (gStop) {
                gStop = 0;
                if (w->gAuthenticatedShell1)
                    w->gAuthenticatedShell1->KillYourself();
                w->done(0);
                return;
            }
            if (moment != "before" && w->buttons[0]->flag_enabled && !w->Timer4.isActive())
                w->buttons[0]->DoAction();
        });
        poll->start(50);
    });
    gDriveDefragmentWindow window;
    window.Constructor(disk.volume, false);
    return 0;
}
