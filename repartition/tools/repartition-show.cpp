// repartition-show: opens the repartition window on one whole disk, for
// screenshots (scripts/screenshot) and for trying the window by hand.
//
//   repartition-show DISK [--tools FOLDER] [--select N] [--chooser]
//
// DISK is a whole disk's system name (disk5). With --tools the map tools are
// run from FOLDER (the build's app/Resources folder) instead of the support
// folder. --select N selects entry N once the map has been read; --chooser
// then presses Rebuild, so the scheme chooser opens over the window.

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "drives/gDriveBuildDriveListClass.h"
#include "platform/Platform.h"
#include "repartition/gDriveRepartitionWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: repartition-show DISK [--tools FOLDER] [--select N] [--chooser]\n");
        return 2;
    }
    MenuBar1::Accessor();
    Global_SetCommandPrefixes(platform::RunningAsRoot());
    const QString disk = args.at(0);
    int select = -1;
    bool chooser = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--tools") && i + 1 < args.size())
            platform::testing::SetSupportFolder(args.at(++i).endsWith('/') ? args.at(i) : args.at(i) + '/');
        else if (args.at(i) == QLatin1String("--select") && i + 1 < args.size())
            select = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--chooser"))
            chooser = true;
    }

    // The drive list, for the window's banner.
    gDriveBuildDriveListClass builder;
    builder.nosmart = true;
    QEventLoop wait;
    QObject::connect(&builder, &gDriveBuildDriveListClass::Complete, &wait, &QEventLoop::quit);
    QTimer::singleShot(15000, &wait, &QEventLoop::quit);
    builder.Run();
    wait.exec();

    gDriveRepartitionWindow window;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.MapRead() || !window.CloseRefusal().isEmpty())
            return;
        poll.stop();
        if (select >= 0)
            window.Setup_SelectRow(select);
        if (chooser)
            QTimer::singleShot(300, &window, [&window] { window.buttons_Action(0); });
    });
    poll.start();
    window.Constructor(disk);
    return 0;
}
