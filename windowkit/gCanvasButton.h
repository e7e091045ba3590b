#pragma once
// The picture button of every window: a canvas that shows a picture through
// its mask, scaled to the control's size, at full strength when enabled and
// faded to about a quarter when disabled, and raises Action when a click is
// completed inside it. It also feeds two labels that belong to the window: a
// title label (set up once, written again on entry, exit and click) and a
// description label, shared by all of a window's buttons, which shows the
// description of the button last entered or clicked. Over an enabled button
// the pointer is the hand cursor.
//
// Windows lay their buttons out as a control array `buttons` with a `caption`
// label under each, call Setup for each index, run the index's command on
// Action, and repaint themselves as a whole on RefreshWindow (which Disable
// raises after a change of state; the button does not repaint itself then).
//
// The button's state is flag_enabled alone; QWidget's own enabled state is
// left alone. Keys pressed while a button has the focus go on to the window.

#include "windowkit/gCanvasSubButton.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

class gCanvasButton : public QWidget {
  Q_OBJECT
 public:
  explicit gCanvasButton(QWidget* parent = nullptr);
  ~gCanvasButton() override;

  // Gives the button its face, badge, title, description, labels, state and
  // companion push button, and repaints it at once. Raises no event. Any
  // picture may be null, any label or the companion button nullptr.
  void Setup(const QImage& image, const QImage& mask, const QImage& overlayImage, const QImage& overlayMask,
             const QString& title, const QString& text, QLabel* titleLabel, QLabel* textLabel, bool enabled,
             gCanvasSubButton* sub);

  // Disable(true) disables an enabled button, Disable(false) enables a
  // disabled one; either raises RefreshWindow once. A call that changes
  // nothing does nothing and raises nothing.
  void Disable(bool disable);

  // Raises Action as a completed click would, whatever the state.
  void DoAction();

  // The button's properties, in the order the window kit documents them.
  QImage picture_image;
  QImage picture_mask;
  bool flag_enabled = false;
  QPointer<QLabel> statictext_title;
  QPointer<QLabel> statictext_text;
  QString default_title;
  QString default_text;
  bool flag_inme = false;
  QImage overlay_image;
  QImage overlay_mask;
  QPointer<gCanvasSubButton> button_sub;
  QString string_title;
  QString string_text;

  // The composite the button paints: the face through its mask at the state's
  // strength, the badge, and the title where no label shows it. Transparent
  // where nothing is drawn; a null image when there is no face. Paint draws
  // exactly this, so tests can read the pixels.
  QImage Composite(int width, int height) const;

 signals:
  void Action();
  void RefreshWindow();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};
