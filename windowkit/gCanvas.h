#pragma once
// A plain canvas control: its window paints it through PaintHandler, the
// canvas's Paint event.

#include <QPainter>
#include <QWidget>

#include <functional>

class gCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit gCanvas(QWidget* parent = nullptr) : QWidget(parent) {}

  std::function<void(QPainter&)> PaintHandler;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!PaintHandler) return;
    QPainter p(this);
    PaintHandler(p);
  }
};
