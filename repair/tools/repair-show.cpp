// repair-show: opens the verify and repair window on one volume as the
// application shows it, running its job for real through the privileged
// shell, so that it can be looked at or photographed (scripts/screenshot).
//
//   repair-show [--answer] VOLUME MODE [COMMANDS-FOLDER [SUPPORT-FOLDER]]
//
// MODE is the menu's job (0 Verify, 1 Repair, 2 Rebuild, 3 Repair
// Permissions), started at once in a user run, so the window stays open
// with its closing message at the end. The folders say where the disk
// commands and Extentor are (default: where they are installed). The
// program quits when the window closes. --answer accepts the closing message
// at once, so the window shows its finished state.

#include "core/gOstrelleGlobals.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "platform/DriveQueries.h"
#include "platform/Platform.h"
#include "repair/gDriveCheckWindow.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/WindowKitWiring.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#ifndef Q_OS_MACOS
#include "platform/linux/LinuxMountQueries.h"
#endif

#include <QApplication>
#include <QComboBox>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool answer = args.removeAll(QStringLiteral("--answer")) > 0;
    if (answer)
        gDialogTesting::SetDialogObserver([](gDialogWindow* d) { d->buttons[0]->DoAction(); });
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: repair-show VOLUME MODE [COMMANDS-FOLDER [SUPPORT-FOLDER]]\n");
        return 2;
    }
    const QString volume = args.at(1);
    const int mode = args.at(2).toInt();
#ifndef Q_OS_MACOS
    if (args.size() > 3)
        platform::testing::SetMountQueries(std::make_shared<platform::LinuxMountQueries>(nullptr, args.at(3)));
#endif
    if (args.size() > 4)
        platform::testing::SetSupportFolder(args.at(4));
    Global_SetCommandPrefixes(platform::RunningAsRoot());
    WindowKit_ApplyPictureMasks();

    // The volume's banner, from what the system says of it.
    auto record = std::make_shared<gDriveTypeValueClass>(volume);
    for (const platform::MediaRecord& media : platform::TheDriveQueries().mediaRecords()) {
        bool mine = false;
        for (const auto& [key, value] : media)
            mine = mine || (key.trimmed() == QLatin1String("BSD Name") && value.trimmed() == volume);
        if (mine)
            for (const auto& [key, value] : media)
                record->SetProperty(key.trimmed(), value.trimmed());
    }
    gDrives.AddItem(record);

    gDriveCheckWindow::SetOpenedHookForTesting([mode](gDriveCheckWindow* w) {
        w->PopupMenu1->setCurrentIndex(mode);
        w->start();
    });
    gDriveCheckWindow window;
    window.Constructor(volume, 0);
    std::printf("success %d\n", window.success ? 1 : 0);
    return 0;
}
