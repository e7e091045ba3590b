#include "install/ETPhoneHomeWindow.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "install/InstallForm.h"
#include "install/WebCheckSettings.h"
#include "platform/Platform.h"
#include "windowkit/gFonts.h"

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
  form = InstallForm::Column(this, 360, 200);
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

  for (int i = 0; i < 3; ++i) {
    buttons_Open(i);
    connect(buttons[i], &gCanvasButton::Action, this, [this, i] { buttons_Action(i); });
    connect(buttons[i], &gCanvasButton::RefreshWindow, this, [this] {
      update();
      for (QWidget* w : findChildren<QWidget*>()) w->update();
    });
  }
  MenuBar1::Accessor()->BindToWindow(this, QStringLiteral("FileClose"), [this] { close(); });
  if (QAction* item = MenuBar1::Accessor()->Item(QStringLiteral("FileClose"))) addAction(item);

  adjustSize();
  setFixedSize(size());
  // Over the window in front (the main window, as a rule).
  InstallForm::PlaceOverFront(this);
  show();
}

void ETPhoneHomeWindow::buttons_Open(int index) {
  try {
    switch (index) {
      case 0:
        InstallForm::SetupHelp(buttons[0], caption[0]);
        break;
      case 1:
        InstallForm::SetupClose(buttons[1], caption[1]);
        break;
      case 2:
        InstallForm::SetupGo(buttons[2], caption[2], S::kCaption_OK(), S::kText_ButtonShowNewVersion());
        break;
      default:
        break;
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
