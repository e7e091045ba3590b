#include "windowkit/gBrandingGeneric.h"

#include "core/gOstrelleGlobals.h"
#include "windowkit/gResources.h"
#include "windowkit/gStartupWindow.h"

namespace gBrandingGeneric {

QImage gGoButton() { return buttontick(); }
QImage gGoButtonMask() { return buttontickmask(); }
QImage gCloseButton() { return buttoncross(); }
QImage gCloseButtonMask() { return buttoncrossmask(); }
QImage gActionButton() { return iconaction(); }
QImage gActionButtonMask() { return iconactionmask(); }
QImage gQuestionButton() { return iconquestion(); }
QImage gQuestionButtonMask() { return iconquestionmask(); }
QImage gStopButton() { return iconsstop(); }
QImage gStopButtonMask() { return iconstopmask(); }

void gSplashScreen() {
  try {
    if (gStartupWindow* w = gStartupWindow::Accessor()) w->ShowModal();
  } catch (...) {
    Global_DoNothing();
  }
}

}  // namespace gBrandingGeneric
