// The application's wiring: the core calls the windows built on top of it
// through its hooks (core/KorvaneServices.h), and the main window and the
// repartition window open the windows of the subsystems above them through
// theirs. Everything is filled here, once, before start-up.

#include "app/KorvaneWiring.h"

#include "core/KorvaneServices.h"
#include "defrag/gDriveDefragmentWindow.h"
#include "drives/Window1.h"
#include "install/InstallWiring.h"
#include "repair/gDriveCheckWindow.h"
#include "repartition/gDriveRepartitionWindow.h"
#include "windowkit/WindowKitWiring.h"

#include <QComboBox>

void KorvaneWiring() {
  KorvaneServices::Hooks& hooks = KorvaneServices::hooks();
  WindowKitWiring(hooks);  // picture masks, splash, About, the full-disk and help messages
  InstallWiring(hooks);    // installer, uninstaller, the installer's start-up check, the web check
  hooks.ShowMainWindow = [] { Window1::Accessor()->show(); };

  // The main window: a disk opens the repartition window, a volume of its
  // Volume menu the verify and repair window or the defragment window.
  Window1::RepartitionWindowHook() = [](const QString& bsdName) {
    gDriveRepartitionWindow window(Window1::Accessor());
    window.Constructor(bsdName);
  };
  Window1::CheckWindowHook() = [](const QString& volume, int mode) {
    gDriveCheckWindow window(Window1::Accessor());
    window.PopupMenu1->setCurrentIndex(mode);
    window.Constructor(volume, 0);
  };
  Window1::DefragmentWindowHook() = [](const QString& volume) {
    gDriveDefragmentWindow window(Window1::Accessor());
    window.Constructor(volume, false);
  };

  // The resize: its automatic verify (1) and repair (2), and its automatic
  // defragment.
  gDriveRepartitionWindow::services().check = [](const QString& volume, int mode, QWidget* parent) {
    gDriveCheckWindow window(parent);
    window.Constructor(volume, mode);
    return window.success;
  };
  gDriveRepartitionWindow::services().defragment = [](const QString& volume, QWidget* parent) {
    gDriveDefragmentWindow window(parent);
    window.Constructor(volume, true);
    return window.success;
  };
}
