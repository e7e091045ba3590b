#include "install/ETPhoneHomeWindow.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "install/InstallForm.h"
#include "install/WebCheckSettings.h"
#include "platform/Platform.h"
#include "windowkit/gFonts.h"
#include "windowkit/gJobWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>

namespace S = gOstrelleLanguageStrings;

ETPhoneHomeWindow::ETPhoneHomeWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(S::kCaption_NewVersion());
  setWindowFlags((windowFlags() | Qt::WindowCloseButtonHint) & ~Qt::WindowMaximizeButtonHint &
                 ~Qt::WindowMinimizeButtonHint);
  form = gJobWindow::Column(this, 360, 200);
  form->setFixedSize(360, 200);

  GroupBox1 = new QGroupBox(form);
  GroupBox1->setGeometry(0, 100, 360, 100);
  const int lefts[3] = {36, 156, 276};
  for (int i = 0; i < 3; ++i) {
    buttons[i] = new gCanvasButton(form);
    buttons[i]->setGeometry(lefts[i], 120, 48, 48);
    caption[i] = new QLabel(form);
    caption[i]->setGeometry(i * 120, 170, 120, 20);
    caption[i]->setFont(gFonts::SmallSystem());
    caption[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  }
  StaticText1 = new QLabel(S::kText_NewVersion(), form);
  StaticText1->setGeometry(10, 10, 340, 60);
  StaticText1->setFont(gFonts::SmallSystem());
  StaticText1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  StaticText1->setWordWrap(true);
  CheckBox1 = new QCheckBox(S::kText_DisableFutureChecksForNewVersions(), form);
  CheckBox1->setGeometry(10, 70, 340, 20);
  CheckBox1->setFont(gFonts::SmallSystem());
  CheckBox1->setToolTip(S::kText_CheckboxDisableFutureChecks());
  connect(CheckBox1, &QCheckBox::toggled, this, &ETPhoneHomeWindow::CheckBox1_Action);

  for (int i = 0; i < 3; ++i) buttons_Open(i);
  gJobWindow::Connect(this, buttons, 3, [this](int i) { buttons_Action(i); });
  gJobWindow::BindFileClose(this, [this] { close(); });

  adjustSize();
  setFixedSize(size());
  // Over the window in front (the main window, as a rule).
  InstallForm::PlaceOverFront(this);
  show();
}

void ETPhoneHomeWindow::buttons_Open(int index) {
  try {
    namespace J = gJobWindow;
    switch (index) {
      case 0: J::Open(buttons[0], J::Help(), caption[0], nullptr, true); break;
      case 1:
        J::Open(buttons[1], J::Close(S::kCaption_Close(), S::kText_ButtonClose()), caption[1], nullptr, true);
        break;
      case 2:
        J::Open(buttons[2], J::Go(S::kCaption_OK(), S::kText_ButtonShowNewVersion()), caption[2], nullptr, true);
        break;
      default: break;
    }
  } catch (...) {
    Global_DoNothing();
  }
}

void ETPhoneHomeWindow::buttons_Action(int index) {
  try {
    switch (index) {
      case 0:
        FS_ShowHelp(myurl);
        break;
      case 1:
        close();
        break;
      case 2:
        platform::OpenURL(WebCheckSettings::ProductPage());
        close();
        break;
      default:
        break;
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("gDSW/B/A"));
  }
}

void ETPhoneHomeWindow::CheckBox1_Action() {
  try {
    gPrefsDisableFutureVersionChecks = CheckBox1->isChecked();
    Global_WritePrefs();
  } catch (...) {
    Global_DoNothing();
  }
}

void ETPhoneHomeWindow::closeEvent(QCloseEvent* event) {
  try {
    if (QAction* item = FileWebCheck())
      item->setText(gPrefsDisableFutureVersionChecks ? S::kCaption_EnableWebCheck() : S::kCaption_DisableWebCheck());
  } catch (...) {
    Global_DoNothing();
  }
  QWidget::closeEvent(event);
}

void ETPhoneHomeWindow::keyPressEvent(QKeyEvent* event) {
  // No keys of its own: Return, Enter, Escape and "?" do nothing here.
  event->ignore();
}
