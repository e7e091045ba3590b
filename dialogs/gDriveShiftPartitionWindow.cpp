/*
 * Lays out a fixed-size sheet with four canvas buttons and turns a confirmed click into a result
 * the caller can read. Constructor stores the two permissions through Prepare, attaches the sheet
 * to its parent and blocks in exec, while clicks and keys set the result. The value exec returns
 * is dropped, so success and Value_Direction must be set before close ends the loop.
 */
#include "dialogs/gDriveShiftPartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gFonts.h"
#include "windowkit/gResources.h"

#include <QKeyEvent>
#include <QTimer>

namespace S = gOstrelleLanguageStrings;

gDriveShiftPartitionWindow::gDriveShiftPartitionWindow(QWidget* parent) : QDialog(parent) {
  // A sheet: no title bar of its own, a fixed size.
  setWindowFlags(Qt::Sheet | Qt::CustomizeWindowHint);
  setWindowTitle(QString());
  setFixedSize(490, 110);

  GroupBox2 = new QGroupBox(this);
  GroupBox2->setGeometry(5, 5, 480, 100);
  const int buttonLeft[4] = {401, 281, 161, 41};
  const int captionLeft[4] = {365, 245, 125, 5};
  const QString captionTexts[4] = {S::kCaption_Up(), S::kCaption_Down(), S::kCaption_Cancel(), S::kCaption_ShowHelp()};
  for (int i = 0; i < 4; ++i) {
    buttons[i] = new gCanvasButton(GroupBox2);
    buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
    // The tables hold dialog coordinates and the group box sits at (5, 5), hence the subtraction.
    // Button and caption share a centre: for Up, 401 - 5 + 24 and 365 - 5 + 60 both give 420.
    buttons[i]->setGeometry(buttonLeft[i] - 5, 25 - 5, 48, 48);
    caption[i] = new QLabel(captionTexts[i], GroupBox2);
    caption[i]->setObjectName(QStringLiteral("caption%1").arg(i));
    caption[i]->setFont(gFonts::SmallSystem());
    caption[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    caption[i]->setGeometry(captionLeft[i] - 5, 75 - 5, 120, 20);
  }
  gJobWindow::Connect(this, buttons, 4, [this](int i) { buttons_Action(i); });
  // The bound close runs Cancel's action, so success ends false on this way out too.
  gJobWindow::BindFileClose(this, [this] { buttons_Action(2); });
}

gDriveShiftPartitionWindow::~gDriveShiftPartitionWindow() = default;

void gDriveShiftPartitionWindow::Prepare(bool upAllowed, bool downAllowed) {
  fup = upAllowed;
  fdown = downAllowed;
  // The buttons are set up once the flags are stored.
  for (int i = 0; i < 4; ++i) buttons_Open(i);
}

void gDriveShiftPartitionWindow::Constructor(bool upAllowed, bool downAllowed, QWidget* parent) {
  try {
    Prepare(upAllowed, downAllowed);
    if (parent) {
      // The flags are passed again because setParent without them clears the window flags, and the
      // sheet would become a plain child widget inside the parent.
      setParent(parent, windowFlags());
      setWindowModality(Qt::WindowModal);
      // Placed at the top of the parent, where a sheet slides out.
      const QRect frame = parent->window()->frameGeometry();
      move(frame.center().x() - width() / 2, frame.top() + 20);
    } else {
      setWindowModality(Qt::ApplicationModal);
    }
    exec();
  } catch (...) {
    Application_BetaError(QStringLiteral("DSPW/M/C"));
  }
}

void gDriveShiftPartitionWindow::buttons_Open(int index) {
  try {
    namespace J = gJobWindow;
    const QString warning = S::kText_ThisProcessCannotBeInterrupted();
    switch (index) {
      case 0:
        J::Open(buttons[0], {buttonup(), buttonupmask(), S::kCaption_Up(), warning}, caption[0], nullptr, fup);
        break;
      case 1:
        J::Open(buttons[1], {buttondown(), buttondownmask(), S::kCaption_Down(), warning}, caption[1], nullptr, fdown);
        break;
      case 2:
        J::Open(buttons[2], J::Close(S::kCaption_Cancel(), S::kText_ButtonCancel()), caption[2], nullptr, true);
        break;
      case 3: J::Open(buttons[3], J::Help(), caption[3], nullptr, true); break;
      default: break;
    }
  } catch (...) {
    Global_DoNothing();
  }
}

void gDriveShiftPartitionWindow::buttons_Action(int index) {
  try {
    switch (index) {
      case 0:
      case 1:
        // Without a yes the sheet stays open and neither result field changes. Value_Direction can
        // take the index as it is, because Up is button 0 and Down is button 1.
        if (Global_Dialog(gBrandingGeneric::gQuestionButton(), gBrandingGeneric::gQuestionButtonMask(),
                          S::kText_ThisProcessCannotBeInterrupted(), true, myurl, this)) {
          success = true;
          Value_Direction = index;
          close();
        }
        break;
      case 2:
        success = false;
        close();
        break;
      case 3:
        FS_ShowHelp(myurl);
        break;
      default:
        break;
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("DSPW/B/A"));
  }
}

void gDriveShiftPartitionWindow::keyPressEvent(QKeyEvent* event) {
  try {
    const QString key = event->text();
    if ((event->key() == Qt::Key_Escape || key == QChar(27)) && buttons[2]->flag_enabled) {
      success = false;
      close();
    } else if (key == QStringLiteral("?")) {
      FS_ShowHelp(myurl);
    }
  } catch (...) {
    Global_DoNothing();
  }
  // QDialog's own key handling is not called, so Return and Enter press no default button here and
  // Escape goes only through the branch above.
  event->ignore();
}

void gDriveShiftPartitionWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A widget can be shown more than once, so hooked_ lets the hook run a single time. The zero
  // timer delays it until the event loop runs, after this show event has finished.
  if (hooked_ || !Opened()) return;
  hooked_ = true;
  QTimer::singleShot(0, this, [this] { Shown(this); });
}
