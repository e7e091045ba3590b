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

const QString& WindowKit_kText_HelpNotOpened() {
  static const QString text = Korvane_LocalisedLookup(
      QStringLiteral("WindowKitWiring.kText_HelpNotOpened"),
      QStringLiteral("The help document could not be opened: this computer has no program set up to show it. "
                     "You will find it here:"));
  return text;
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
  hooks.ShowHelpUnavailable = [](const QString& document) {
    // No help button here: it would only try the same document again.
    Global_Dialog(iconaction(), iconactionmask(),
                  WindowKit_kText_HelpNotOpened() + u'\r' + document, false, QString(),
                  QApplication::activeWindow());
  };
  hooks.ShowDiskFull = [] {
    Global_Dialog(iconaction(), iconactionmask(), gOstrelleLanguageStrings::kText_DiskFull(), false, myurl, nullptr);
  };
}
