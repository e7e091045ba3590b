#pragma once
// Which picture serves which button role, so that windows name the role and
// not the picture: Go (the affirmative button), Close (the button that closes
// or cancels), and the message dialog's icons Action (a notice), Question (a
// question with Cancel) and Stop (a fatal error). Each returns the same
// shared object as the picture's own accessor.

#include <QImage>

namespace gBrandingGeneric {

QImage gGoButton();          // buttontick
QImage gGoButtonMask();      // buttontickmask
QImage gCloseButton();       // buttoncross
QImage gCloseButtonMask();   // buttoncrossmask
QImage gActionButton();      // iconaction
QImage gActionButtonMask();  // iconactionmask
QImage gQuestionButton();    // iconquestion
QImage gQuestionButtonMask();// iconquestionmask
QImage gStopButton();        // iconsstop
QImage gStopButtonMask();    // iconstopmask

// Shows the splash window modally and returns when it has closed (start-up
// calls it once, right after reading the preferences).
void gSplashScreen();

}  // namespace gBrandingGeneric
