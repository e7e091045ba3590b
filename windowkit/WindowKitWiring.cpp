#include "windowkit/WindowKitWiring.h"

#include "core/KorvaneServices.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gKeyboard.h"
#include "windowkit/gResources.h"
#include "windowkit/gStartupWindow.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

void WindowKit_ApplyPictureMasks() {
  gResources::ApplyMask(&buttonicon, buttoniconmask());
  gResources::ApplyMask(&InternalImage, InternalMask());
  gResources::ApplyMask(&ExternalImage, ExternalMask());
  gResources::ApplyMask(&UnMountedImage, ExternalMask());
  gResources::ApplyMask(&RemovableImage, RemovableMask());
  // Every window's icon (title bar, task bar): the application icon through
  // its mask.
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Graphics_GetPicture(buttonicon(), buttoniconmask()))));
}

void WindowKitWiring(KorvaneServices::Hooks& hooks) {
  hooks.ApplyPictureMasks = [] {
    // The keyboard watch starts with the application, before any window can
    // ask whether a key is held.
    gKeyboard::Install();
    WindowKit_ApplyPictureMasks();
  };
  hooks.ShowSplash = [] { gBrandingGeneric::gSplashScreen(); };
  hooks.ShowAbout = [] {
    if (gStartupWindow* w = gStartupWindow::Accessor()) w->ShowAbout();
  };
  hooks.ShowDiskFull = [] {
    Global_Dialog(iconaction(), iconactionmask(), gOstrelleLanguageStrings::kText_DiskFull(), false, myurl, nullptr);
  };
}
