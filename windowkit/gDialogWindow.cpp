#include "windowkit/gDialogWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gFonts.h"
#include "windowkit/gJobWindow.h"
#include "windowkit/gResources.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenuBar>

namespace S = gOstrelleLanguageStrings;

gDialogWindow::gDialogWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString());
  setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
  setWindowFlag(Qt::WindowCloseButtonHint, true);
  setSizeGripEnabled(false);

  form = gJobWindow::Column(this, kMinimumWidth, kMinimumHeight);

  using E = gFormLayout;
  GroupBox1 = new QGroupBox(form);
  layout_.Add(GroupBox1, QRect(0, 0, 450, 295), E::AllEdges);
  StaticText1 = new QLabel(GroupBox1);
  StaticText1->setFont(gFonts::System());
  StaticText1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  StaticText1->setWordWrap(true);
  StaticText1->setTextFormat(Qt::PlainText);
  StaticText1->setTextInteractionFlags(Qt::NoTextInteraction);
  layout_.Add(StaticText1, QRect(10, 149, 430, 140), E::AllEdges);
  GroupBox2 = new QGroupBox(form);
  layout_.Add(GroupBox2, QRect(0, 303, 450, 100), E::Left | E::Right | E::Bottom);

  const QRect buttonRects[3] = {QRect(366, 313, 48, 48), QRect(246, 313, 48, 48), QRect(36, 313, 48, 48)};
  const int buttonEdges[3] = {E::Right | E::Bottom, E::Right | E::Bottom, E::Left | E::Bottom};
  for (int i : {2, 0, 1}) {   // the form's creation order
    buttons[i] = new gCanvasButton(GroupBox2);
    buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
    layout_.Add(buttons[i], buttonRects[i], buttonEdges[i]);
  }
  const QString captionTexts[3] = {S::kCaption_OK(), S::kCaption_Cancel(), S::kCaption_ShowHelp()};
  const QRect captionRects[3] = {QRect(330, 368, 120, 20), QRect(210, 368, 120, 20), QRect(0, 368, 120, 20)};
  for (int i : {2, 1, 0}) {
    caption[i] = new QLabel(GroupBox2);
    caption[i]->setObjectName(QStringLiteral("caption%1").arg(i));
    caption[i]->setText(captionTexts[i]);
    caption[i]->setFont(gFonts::SmallSystem());
    caption[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout_.Add(caption[i], captionRects[i], buttonEdges[i]);
  }
  Canvas1 = new gCanvas(GroupBox1);
  Canvas1->PaintHandler = [this](QPainter& p) {
    try {
      const QImage icon = IconPicture();
      if (!icon.isNull()) p.drawImage(0, 0, icon);
    } catch (...) {
      Global_DoNothing();
    }
  };
  layout_.Add(Canvas1, QRect(161, 9, 128, 128), 0);

  gJobWindow::Connect(this, buttons, 3, [this](int i) { buttons_Action(i); });
  form->installEventFilter(this);

  // File > Close (Command-W) closes the dialog.
  gJobWindow::BindFileClose(this, [this] { _FileClose_Action(); });

  gJobWindow::ResizeAroundForm(this, kDesignWidth, kDesignHeight);
  form->resize(kDesignWidth, kDesignHeight);
  layout_.Apply(form);
  PlaceIcon();
}

gDialogWindow::~gDialogWindow() = default;

void gDialogWindow::Prepare(const QImage& icon, const QImage& mask, const QString& message, bool canCancel,
                            const QString& helpName) {
  theicon = icon;
  theiconmask = mask;
  cancancel = canCancel;
  // The program's texts break lines with a carriage return.
  QString shown = message;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  StaticText1->setText(shown);
  myurl = helpName;
  // The buttons set themselves up after the flag is stored, so Cancel sees it.
  for (int i : {2, 0, 1}) buttons_Open(i);
}

void gDialogWindow::Constructor(const QImage& icon, const QImage& mask, const QString& message, bool canCancel,
                                const QString& helpName, QWidget* parent) {
  try {
    Prepare(icon, mask, message, canCancel, helpName);
    if (parent) {
      setParent(parent, windowFlags());
      setWindowModality(Qt::WindowModal);
    } else {
      setWindowModality(Qt::ApplicationModal);
      // Over the frontmost window, as a dialog over its parent would be.
      if (QWidget* front = QApplication::activeWindow(); front && front != this)
        move(front->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    exec();
  } catch (...) {
    Global_DoNothing();
  }
}

QImage gDialogWindow::IconPicture() const {
  if (theicon.isNull()) return QImage();
  const int w = 128, h = 128;
  QImage picture(w, h, QImage::Format_ARGB32);
  picture.fill(Qt::white);
  {
    QPainter p(&picture);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, w, h), theicon);   // the aspect ratio is not kept
  }
  if (!theiconmask.isNull())
    gResources::SetAlphaFromMask(picture, theiconmask.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return picture;
}

void gDialogWindow::buttons_Open(int index) {
  try {
    namespace J = gJobWindow;
    switch (index) {
      case 0: J::Open(buttons[0], J::Go(S::kCaption_OK(), QString()), caption[0], nullptr, true); break;
      case 1: J::Open(buttons[1], J::Close(S::kCaption_Cancel(), QString()), caption[1], nullptr, cancancel); break;
      case 2:
        J::Open(buttons[2], {buttonhelp(), buttonhelpmask(), S::kCaption_ShowHelp(), QString()},
                caption[2], nullptr, true);
        break;
      default: break;
    }
  } catch (...) {
    Global_DoNothing();
  }
}

void gDialogWindow::buttons_Action(int index) {
  try {
    switch (index) {
      case 0:
        result = true;
        close();
        break;
      case 1:
        result = false;
        close();
        break;
      case 2:
        FS_ShowHelp(myurl);
        break;
      default:
        break;
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("C1/PB2/A"));
  }
}

void gDialogWindow::_FileClose_Action() {
  try {
    close();   // result stays as it is
  } catch (...) {
    Application_BetaError(QStringLiteral("DialogWin/MH/FC"));
  }
}

void gDialogWindow::keyPressEvent(QKeyEvent* event) {
  try {
    const QString key = event->text();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || key == QChar(13) || key == QChar(3)) {
      result = true;
      close();
    } else if (event->key() == Qt::Key_Escape || key == QChar(27)) {
      result = false;   // also when Cancel is disabled
      close();
    } else if (key == QStringLiteral("?")) {
      FS_ShowHelp(myurl);
    }
  } catch (...) {
    Global_DoNothing();
  }
  event->ignore();
}

void gDialogWindow::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  try {
    // Stays in front: whenever it stops being the active window it comes back.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) raise();
  } catch (...) {
    Global_DoNothing();
  }
}

bool gDialogWindow::eventFilter(QObject* watched, QEvent* event) {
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

void gDialogWindow::PlaceIcon() {
  // Centred over the window's width; the top edge and the size stay.
  const int left = int(form->width() / 2.0 - Canvas1->width() / 2.0);
  const QPoint inGroup = GroupBox1->mapFrom(form, QPoint(left, 9));
  Canvas1->setGeometry(inGroup.x(), inGroup.y(), 128, 128);
}
