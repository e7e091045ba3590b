#include "windowkit/gCanvasButton.h"

#include "core/gOstrelleGlobals.h"
#include "windowkit/gFonts.h"
#include "windowkit/gResources.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

QImage Scaled(const QImage& image, int width, int height) {
  return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

gCanvasButton::gCanvasButton(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover, false);
}

gCanvasButton::~gCanvasButton() = default;

void gCanvasButton::Setup(const QImage& image, const QImage& mask, const QImage& overlayImage,
                          const QImage& overlayMask, const QString& title, const QString& text, QLabel* titleLabel,
                          QLabel* textLabel, bool enabled, gCanvasSubButton* sub) {
  try {
    button_sub = sub;
    default_text = text;
    default_title = title;
    flag_enabled = enabled;
    flag_inme = false;
    overlay_image = overlayImage;
    overlay_mask = overlayMask;
    picture_image = image;
    picture_mask = mask;
    statictext_text = textLabel;
    statictext_title = titleLabel;
    string_text = text;
    string_title = title;
    setToolTip(text);
    if (statictext_title) {
      statictext_title->setText(title);
      statictext_title->setEnabled(enabled);
      statictext_title->setToolTip(text);
    }
    if (button_sub) {
      button_sub->SetCanvasButton(this);
      button_sub->setText(title);
      button_sub->setEnabled(enabled);
      button_sub->setToolTip(text);
    }
    repaint();
  } catch (...) {
    Global_DoNothing();
  }
}

void gCanvasButton::Disable(bool disable) {
  try {
    if (flag_enabled != disable) return;
    flag_enabled = !disable;
    if (statictext_title) statictext_title->setEnabled(flag_enabled);
    if (button_sub) button_sub->setEnabled(flag_enabled);
    emit RefreshWindow();
  } catch (...) {
    Global_DoNothing();
  }
}

void gCanvasButton::DoAction() {
  try {
    emit Action();
  } catch (...) {
    Global_DoNothing();
  }
}

QImage gCanvasButton::Composite(int width, int height) const {
  if (picture_image.isNull() || width <= 0 || height <= 0) return QImage();

  // The tone: black for an enabled button, light grey for a disabled one,
  // cut out by the face's mask.
  QImage tone(width, height, QImage::Format_ARGB32);
  tone.fill(flag_enabled ? QColor(0, 0, 0) : QColor(192, 192, 192));
  if (!picture_mask.isNull()) gResources::SetAlphaFromMask(tone, Scaled(picture_mask, width, height));

  // The mask actually used: the tone where the face is drawn, white elsewhere.
  QImage mask(width, height, QImage::Format_RGB32);
  mask.fill(Qt::white);
  {
    QPainter p(&mask);
    p.drawImage(0, 0, tone);
  }

  QImage face(width, height, QImage::Format_ARGB32);
  face.fill(Qt::white);
  {
    QPainter p(&face);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, width, height), picture_image);
  }
  gResources::SetAlphaFromMask(face, mask);

  QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawImage(0, 0, face);

  if (!overlay_image.isNull()) {
    const int bw = width / 2;
    const int bh = height / 2;
    if (bw > 0 && bh > 0) {
      QImage badge(bw, bh, QImage::Format_ARGB32);
      badge.fill(Qt::white);
      {
        QPainter b(&badge);
        b.setRenderHint(QPainter::SmoothPixmapTransform);
        b.drawImage(QRect(0, 0, bw, bh), overlay_image);
      }
      if (!overlay_mask.isNull()) gResources::SetAlphaFromMask(badge, Scaled(overlay_mask, bw, bh));
      p.drawImage(width - bw, 0, badge);
    }
  }

  if (!string_title.isEmpty() && !statictext_title && !button_sub) {
    const QFont font = gFonts::SmallSystem();
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(flag_enabled ? QColor(0, 0, 0) : QColor(128, 128, 128));
    const int x = int(width / 2.0 - metrics.horizontalAdvance(string_title) / 2.0);
    const int y = int(height / 2.0 + metrics.height() / 2.0 - 3.0);
    p.drawText(x, y, string_title);
  }
  return out;
}

void gCanvasButton::paintEvent(QPaintEvent*) {
  try {
    const QImage composite = Composite(width(), height());
    if (composite.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, composite);
  } catch (...) {
    Application_BetaError(QStringLiteral("CB/E/P"));
  }
}

void gCanvasButton::mousePressEvent(QMouseEvent* event) {
  try {
    // A disabled button does not take the press, so it gets no release.
    if (flag_enabled)
      event->accept();
    else
      event->ignore();
  } catch (...) {
    Global_DoNothing();
  }
}

void gCanvasButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void gCanvasButton::mouseReleaseEvent(QMouseEvent* event) {
  try {
    if (!flag_enabled) return;
    const QPointF at = event->position();
    // Strictly inside: a release on the edge or beyond it does not count.
    if (!(at.x() > 0 && at.x() < width() && at.y() > 0 && at.y() < height())) return;
    if (statictext_title) statictext_title->setText(string_title);
    if (statictext_text) statictext_text->setText(string_text);
    setFocus(Qt::MouseFocusReason);
    emit Action();
  } catch (...) {
    Global_DoNothing();
  }
}

void gCanvasButton::enterEvent(QEnterEvent*) {
  try {
    if (!flag_enabled) return;
    flag_inme = true;
    if (statictext_title) {
      statictext_title->setText(string_title);
      statictext_title->repaint();
    }
    if (statictext_text) {
      statictext_text->setText(string_text);
      statictext_text->repaint();
    }
    if (const QCursor* hand = Hand()) setCursor(*hand);
  } catch (...) {
    Application_BetaError(QStringLiteral("CB/E/ME"));
  }
}

void gCanvasButton::leaveEvent(QEvent*) {
  try {
    if (!flag_enabled) return;
    flag_inme = false;
    if (statictext_title) statictext_title->setText(string_title);
    if (statictext_text) statictext_text->setText(string_text);
    unsetCursor();
  } catch (...) {
    Application_BetaError(QStringLiteral("CB/E/ME"));
  }
}

// Keys, the wheel and the context menu are the window's.
void gCanvasButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void gCanvasButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }
void gCanvasButton::wheelEvent(QWheelEvent* event) { event->ignore(); }
void gCanvasButton::contextMenuEvent(QContextMenuEvent* event) { event->ignore(); }
