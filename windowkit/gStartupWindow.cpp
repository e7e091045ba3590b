#include "windowkit/gStartupWindow.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/gFonts.h"
#include "windowkit/gKeyboard.h"
#include "windowkit/gResources.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

namespace S = gOstrelleLanguageStrings;

namespace {

QPointer<gStartupWindow>& Shared() {
  static QPointer<gStartupWindow> window;
  return window;
}

gStartupWindow::SaveDialog& SaveDialogOverride() {
  static gStartupWindow::SaveDialog dialog;
  return dialog;
}

QLabel* MakeLabel(QWidget* parent, QRect rect, const QString& text, const QFont& font, bool wrap) {
  auto* label = new QLabel(parent);
  label->setGeometry(rect);
  label->setText(text);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(wrap);
  label->setTextFormat(Qt::PlainText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(palette);
  return label;
}

// A canvas's paint handler that draws one picture at (0,0) at its own size.
std::function<void(QPainter&)> DrawAtOrigin(QImage (*picture)()) {
  return [picture](QPainter& p) {
    try {
      const QImage image = picture();
      if (!image.isNull()) p.drawImage(0, 0, image);
    } catch (...) {
      Global_DoNothing();
    }
  };
}

// The application icon through its mask, made anew for each drawing.
QImage ApplicationIcon() { return Graphics_GetPicture(buttonicon(), buttoniconmask()); }

}  // namespace

gStartupWindow::gStartupWindow() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString());
  setFixedSize(kWidth, kHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));

  Canvas2 = new gCanvas(this);
  Canvas2->setGeometry(10, 36, 95, 128);
  Canvas2->PaintHandler = DrawAtOrigin(&iconmac);
  Canvas1 = new gCanvas(this);
  Canvas1->setGeometry(236, 36, 128, 128);
  Canvas1->PaintHandler = DrawAtOrigin(&ApplicationIcon);
  Canvas3 = new gCanvas(this);
  Canvas3->setGeometry(496, 36, 95, 128);
  Canvas3->PaintHandler = DrawAtOrigin(&iconuniversal);
  StaticText1 = MakeLabel(this, QRect(0, 168, 600, 20), QStringLiteral("Korvane"), gFonts::System(12, true), false);
  StaticText2 = MakeLabel(this, QRect(0, 188, 600, 20), QStringLiteral("1.5"), gFonts::SmallSystem(), false);
  StaticText3 = MakeLabel(this, QRect(0, 220, 600, 20), S::kText_OstrelleCopyright(), gFonts::SmallSystem(), true);

  Timer1 = new QTimer(this);
  Timer1->setSingleShot(true);
  Timer1->setInterval(3000);
  connect(Timer1, &QTimer::timeout, this, &gStartupWindow::Timer1_Action);
  Timer1->start();
  Timer2 = new QTimer(this);
  Timer2->setInterval(1000);
  connect(Timer2, &QTimer::timeout, this, &gStartupWindow::Timer2_Action);

  MenuBar1::Accessor()->BindToWindow(this, QStringLiteral("FileClose"), [this] { _FileClose_Action(); });
  // The window shows no menu bar of its own; its shortcuts still work in it.
  if (QAction* close = MenuBar1::Accessor()->Item(QStringLiteral("FileClose"))) addAction(close);

  Open();
}

gStartupWindow* gStartupWindow::Accessor() {
  QPointer<gStartupWindow>& shared = Shared();
  if (shared && !shared->closing_) return shared;
  shared = new gStartupWindow;
  return shared;
}

void gStartupWindow::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  exec();   // deletes the window when it closes
}

void gStartupWindow::ShowAbout() {
  show();
  raise();
  activateWindow();
}

void gStartupWindow::Open() {
  try {
    // The keyboard as it is now, not the queue of key events.
    if (gKeyboard::CommandKey() && gKeyboard::ControlKey() && gKeyboard::OptionKey() && gKeyboard::ShiftKey() &&
        !gKeyboard::AsyncKeyDown(123)) {
      Timer2->setSingleShot(true);
      Timer2->start();
    }
  } catch (...) {
    Global_DoNothing();
  }
}

void gStartupWindow::Timer1_Action() {
  try {
    if (!gDoneStartup) close();
  } catch (...) {
    Application_BetaError(QStringLiteral("StartupWindow/T1/A"));
  }
}

QString gStartupWindow::LogFolder() {
  const QString volumes = QStringLiteral("/Volumes/");
  return QDir(volumes).exists() ? volumes : QDir::homePath();
}

void gStartupWindow::Timer2_Action() {
  try {
    const QString folder = LogFolder();
    const QString suggested = QStringLiteral("Korvane Logs");
    std::optional<QString> chosen;
    // The self-close waits while the chooser is open: the window it belongs
    // to does not vanish from under it. The time left runs on afterwards.
    const bool selfClosePending = Timer1->isActive();
    const int timeLeft = selfClosePending ? qBound(0, Timer1->remainingTime(), Timer1->interval()) : 0;
    Timer1->stop();
    if (SaveDialogOverride()) {
      chosen = SaveDialogOverride()(folder, suggested);
    } else {
      QFileDialog dialog(this);
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      dialog.setLabelText(QFileDialog::Accept, S::kCaption_Save());
      dialog.setLabelText(QFileDialog::Reject, S::kCaption_Cancel());
      dialog.setMimeTypeFilters({QStringLiteral("text/plain")});
      dialog.setDirectory(folder);
      dialog.selectFile(suggested);
      if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        chosen = dialog.selectedFiles().first();
    }
    // The chosen file, or none: cancelling turns logging off.
    logfilestream = chosen && !chosen->isEmpty() ? chosen : std::nullopt;
    if (selfClosePending && !closing_) Timer1->start(timeLeft);
  } catch (...) {
    Global_DoNothing();
  }
}

void gStartupWindow::_FileClose_Action() {
  try {
    close();
  } catch (...) {
    Application_BetaError(QStringLiteral("SW/MH/FC"));
  }
}

void gStartupWindow::SetSaveDialogForTesting(SaveDialog dialog) { SaveDialogOverride() = std::move(dialog); }

void gStartupWindow::keyPressEvent(QKeyEvent* event) {
  try {
    event->accept();
    close();
  } catch (...) {
    Application_BetaError(QStringLiteral("StartupWindow/E/KD"));
  }
}

void gStartupWindow::mousePressEvent(QMouseEvent* event) {
  try {
    event->accept();
    close();
  } catch (...) {
    Application_BetaError(QStringLiteral("StartupWindow/E/MD"));
  }
}

void gStartupWindow::paintEvent(QPaintEvent*) {
  // A light panel with a fine border: the window has no frame of its own.
  QPainter p(this);
  QLinearGradient fill(0, 0, 0, height());
  fill.setColorAt(0, QColor(0xfd, 0xfd, 0xfe));
  fill.setColorAt(1, QColor(0xe4, 0xe8, 0xed));
  p.fillRect(rect(), fill);
  p.setPen(QColor(0x9a, 0xa3, 0xad));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void gStartupWindow::closeEvent(QCloseEvent* event) {
  closing_ = true;
  Timer1->stop();
  Timer2->stop();
  QDialog::closeEvent(event);
}
