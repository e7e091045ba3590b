// Each subsystem that is built replaces the core's stand-in for what start-up
// and the menu actions call of it. app/CMakeLists.txt defines KORVANE_HAVE_<X>
// for every subsystem library that exists; a subsystem adds its lines here,
// inside its own #ifdef, when it lands.

#include "app/KorvaneWiring.h"

#include "core/KorvaneServices.h"

#ifdef KORVANE_HAVE_WINDOWKIT
#include "windowkit/WindowKitWiring.h"
#endif

#ifdef KORVANE_HAVE_DRIVES
#include "drives/Window1.h"
#endif

#ifdef KORVANE_HAVE_REPARTITION
#include "repartition/gDriveRepartitionWindow.h"
#endif

#ifdef KORVANE_HAVE_INSTALL
#include "install/InstallWiring.h"
#endif

#ifdef KORVANE_HAVE_DEFRAG
#include "defrag/gDriveDefragmentWindow.h"
#endif

#ifdef KORVANE_HAVE_REPAIR
#include <QComboBox>

#include "repair/gDriveCheckWindow.h"
#endif

void KorvaneWiring() {
  [[maybe_unused]] KorvaneServices::Hooks& hooks = KorvaneServices::hooks();
#ifdef KORVANE_HAVE_WINDOWKIT
  WindowKitWiring(hooks);   // picture masks, splash, About, full-disk message
#endif
#ifdef KORVANE_HAVE_DRIVES
  hooks.ShowMainWindow = [] { Window1::Accessor()->show(); };
#endif
#if defined(KORVANE_HAVE_DRIVES) && defined(KORVANE_HAVE_REPARTITION)
  Window1::RepartitionWindowHook() = [](const QString& bsdName) {
    gDriveRepartitionWindow window(Window1::Accessor());
    window.Constructor(bsdName);
  };
#endif
#if defined(KORVANE_HAVE_DRIVES) && defined(KORVANE_HAVE_REPAIR)
  Window1::CheckWindowHook() = [](const QString& volume, int mode) {
    gDriveCheckWindow window(Window1::Accessor());
    window.PopupMenu1->setCurrentIndex(mode);
    window.Constructor(volume, 0);
  };
#endif
#if defined(KORVANE_HAVE_DRIVES) && defined(KORVANE_HAVE_DEFRAG)
  Window1::DefragmentWindowHook() = [](const QString& volume) {
    gDriveDefragmentWindow window(Window1::Accessor());
    window.Constructor(volume, false);
  };
#endif
#if defined(KORVANE_HAVE_REPARTITION) && defined(KORVANE_HAVE_REPAIR)
  // The resize's automatic verify (1) and repair (2).
  gDriveRepartitionWindow::services().check = [](const QString& volume, int mode, QWidget* parent) {
    gDriveCheckWindow window(parent);
    window.Constructor(volume, mode);
    return window.success;
  };
#endif
#if defined(KORVANE_HAVE_REPARTITION) && defined(KORVANE_HAVE_DEFRAG)
  // The resize's automatic defragment.
  gDriveRepartitionWindow::services().defragment = [](const QString& volume, QWidget* parent) {
    gDriveDefragmentWindow window(parent);
    window.Constructor(volume, true);
    return window.success;
  };
#endif
#ifdef KORVANE_HAVE_INSTALL
  InstallWiring(hooks);     // installer, uninstaller, the installer's start-up check
#endif
}
