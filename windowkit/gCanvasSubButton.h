#pragma once
// The push button that may stand beside a picture button and mirror its
// title, enabled state and help tag. It only remembers its picture button;
// clicking it does nothing of its own (a window connects clicked() itself).

#include <QPointer>
#include <QPushButton>

class gCanvasButton;

class gCanvasSubButton : public QPushButton {
  Q_OBJECT
 public:
  explicit gCanvasSubButton(QWidget* parent = nullptr) : QPushButton(parent) {}

  void SetCanvasButton(gCanvasButton* button) { canvas_button = button; }
  gCanvasButton* CanvasButton() const { return canvas_button; }

 private:
  QPointer<gCanvasButton> canvas_button;
};
