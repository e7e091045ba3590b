/*
 * Builds the common window of the tool jobs: icon, progress bar, three buttons with captions and a
 * shell of its own. The constructor lays the children out at the design size; a subclass then
 * opens the buttons with buttons_Open, and RunModal shows the window until it closes. Clicks
 * arrive in buttons_Action and keys in keyPressEvent, and both can lead to the subclass's
 * MainAction; the Close button leads to its CloseAction. An event filter on the form repeats the
 * layout when the form is resized. Three function-local statics hold replacements for the shell,
 * the quit call and an opening hook.
 */
#include "install/gToolWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "shell/gAuthenticatedShell.h"
#include "windowkit/gFonts.h"
#include "windowkit/gJobWindow.h"
#include "windowkit/gResources.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>

namespace S = gOstrelleLanguageStrings;

namespace {
gToolWindow::ShellFactory& Factory() {
  static gToolWindow::ShellFactory factory;
  return factory;
}
std::function<void()>& Quit() {
  static std::function<void()> quit;
  return quit;
}
std::function<void(gToolWindow*)>& OpenedHook() {
  static std::function<void(gToolWindow*)> hook;
  return hook;
}
}  // namespace

void gToolWindow::SetShellFactoryForTesting(ShellFactory factory) { Factory() = std::move(factory); }
void gToolWindow::SetQuitForTesting(std::function<void()> quit) { Quit() = std::move(quit); }
void gToolWindow::SetOpenedHookForTesting(std::function<void(gToolWindow*)> hook) { OpenedHook() = std::move(hook); }

void gToolWindow::QuitApplication() {
  if (Quit()) {
    Quit()();
    return;
  }
  // exit() ends the main loop and every nested one (this window's too);
  // unlike quit() it does not ask the windows whether they may close.
  QCoreApplication::exit(0);
}

gToolWindow::gToolWindow(QWidget* parent, const QString& mainTitle) : QDialog(parent), mainTitle_(mainTitle) {
  setWindowTitle(mainTitle);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  form = gJobWindow::Column(this, kDesignWidth, kDesignHeight);

  using E = gFormLayout;
  Canvas1 = new gCanvas(form);
  Canvas1->setFocusPolicy(Qt::NoFocus);
  Canvas1->PaintHandler = [](QPainter& p) {
    try {
      const QImage icon = Graphics_GetPicture(buttonicon(), buttoniconmask());
      if (!icon.isNull()) p.drawImage(0, 0, icon);
    } catch (...) {
      Global_DoNothing();
    }
  };
  // No edges are given because PlaceIcon moves the canvas after each Apply.
  layout_.Add(Canvas1, QRect(136, 10, 128, 128), 0);

  // The factory is asked here, so it has to be set before the window is made. The default shell
  // gets this window as its parent and is deleted with it.
  gAuthenticatedShell1 = Factory() ? Factory()(this) : new gAuthenticatedShell(this);
  gAuthenticatedShell1->KillWhenDone = true;

  GroupBox2 = new QGroupBox(form);
  GroupBox2->setFont(gFonts::System(12));
  layout_.Add(GroupBox2, QRect(0, 160, 400, 100), E::Left | E::Right | E::Bottom);

  // These places are in the form's coordinates although the buttons are children of GroupBox2: y
  // 171 lies in the box's span of 160 to 260.
  const QRect buttonRects[3] = {QRect(316, 171, 48, 48), QRect(196, 171, 48, 48), QRect(36, 172, 48, 48)};
  const int buttonEdges[3] = {E::Right | E::Bottom, E::Right | E::Bottom, E::Left | E::Bottom};
  // Qt's default tab order follows creation, so another sequence here could change the order in
  // which Tab reaches the buttons.
  for (int i : {2, 0, 1}) {  // the form's creation order
    buttons[i] = new gCanvasButton(GroupBox2);
    buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
    layout_.Add(buttons[i], buttonRects[i], buttonEdges[i]);
  }
  ProgressBar1 = new QProgressBar(form);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  layout_.Add(ProgressBar1, QRect(10, 140, 380, 12), E::Left | E::Right | E::Bottom);

  const QString captionTexts[3] = {mainTitle, S::kCaption_Close(), S::kCaption_ShowHelp()};
  // Each caption is centred under its button: button 0 has its middle at 316 + 24 = 340, caption 0
  // at 280 + 60 = 340.
  const QRect captionRects[3] = {QRect(280, 225, 120, 20), QRect(160, 225, 120, 20), QRect(0, 225, 120, 20)};
  const int captionEdges[3] = {E::Right | E::Bottom, E::Bottom, E::Left | E::Bottom};
  for (int i : {2, 1, 0}) {
    caption[i] = new QLabel(GroupBox2);
    caption[i]->setObjectName(QStringLiteral("caption%1").arg(i));
    caption[i]->setText(captionTexts[i]);
    caption[i]->setFont(gFonts::SmallSystem());
    caption[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout_.Add(caption[i], captionRects[i], captionEdges[i]);
  }

  gJobWindow::Connect(this, buttons, 3, [this](int i) { buttons_Action(i); });
  form->installEventFilter(this);
  gJobWindow::BindFileClose(this, [this] { close(); });

  gJobWindow::ResizeAroundForm(this, kDesignWidth, kDesignHeight);
  form->resize(kDesignWidth, kDesignHeight);
  // Qt holds back the resize event of a hidden widget until it is shown, so the first layout is
  // made by hand here.
  layout_.Apply(form);
  PlaceIcon();
}

gToolWindow::~gToolWindow() {
  // The shell is a child and outlives the members its handlers use.
  if (gAuthenticatedShell1) gAuthenticatedShell1->disconnect(this);
}

// Relies on the buttons and captions the constructor has made, so a subclass calls it from its own
// constructor or later. An index outside 0 to 2 does nothing.
void gToolWindow::buttons_Open(int index) {
  try {
    namespace J = gJobWindow;
    switch (index) {
      case 0: J::Open(buttons[0], J::Go(mainTitle_, S::kText_ButtonStart()), caption[0], nullptr, true); break;
      case 1:
        J::Open(buttons[1], J::Close(S::kCaption_Close(), S::kText_ButtonClose()), caption[1], nullptr, true);
        break;
      case 2: J::Open(buttons[2], J::Help(), caption[2], nullptr, true); break;
      default: break;
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("IW/B/O"));
  }
}

void gToolWindow::buttons_Action(int index) {
  switch (index) {
    case 0:
      MainAction();
      break;
    case 1:
      CloseAction();
      break;
    case 2:
      FS_ShowHelp(myurl);
      break;
    default:
      break;
  }
}

void gToolWindow::RunModal() {
  setWindowModality(Qt::ApplicationModal);
  // The hook has to run before exec, which does not return until the window closes.
  if (OpenedHook()) OpenedHook()(this);
  exec();
}

void gToolWindow::keyPressEvent(QKeyEvent* event) {
  try {
    const QString key = event->text();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || key == QChar(13) || key == QChar(3)) {
      // Return and Enter obey the button's own state, so they start nothing once the button is
      // disabled.
      if (buttons[0]->flag_enabled) MainAction();
    } else if (event->key() == Qt::Key_Escape || key == QChar(27)) {
      // Escape quits the application directly and does not go through CloseAction, whatever the
      // subclass does there.
      QuitApplication();
    } else if (key == QStringLiteral("?")) {
      FS_ShowHelp(myurl);
    }
  } catch (...) {
    Global_DoNothing();
  }
  // Nothing of QDialog's own: Escape does not reject, Return has no default.
  event->accept();
}

bool gToolWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form && event->type() == QEvent::Resize) {
    try {
      layout_.Apply(form);
      PlaceIcon();
    } catch (...) {
      Global_DoNothing();
    }
  }
  return QDialog::eventFilter(watched, event);
}

// In a form 400 wide the canvas of 128 comes to 200 - 64 = 136, the place it was given in the
// constructor.
void gToolWindow::PlaceIcon() {
  // Centred over the window's width; the top edge and the size stay.
  Canvas1->move(int(form->width() / 2.0 - Canvas1->width() / 2.0), 10);
}
