#pragma once
// Fixed forms of controls, as the windows are designed: every control has a
// rectangle at the window's design size and a set of window edges that it
// keeps its distance to. Held at two opposite edges it stretches with the
// window; held at one it moves with that edge; held at neither it stays.
// The window calls Apply from its resize handling.

#include <QRect>
#include <QSize>
#include <QVector>
#include <QWidget>

#include <QPointer>

class gFormLayout {
 public:
  enum Edge { Left = 1, Top = 2, Right = 4, Bottom = 8, AllEdges = 15 };

  explicit gFormLayout(QSize designSize) : design_(designSize) {}

  // `rect` is in the window's coordinates at the design size; `control` may
  // be a child of a child (a control inside a group box): its position is
  // worked out in window coordinates and then mapped into its parent's.
  void Add(QWidget* control, QRect rect, int edges);

  // Places every control for the form `root` at its present size (the
  // window's content widget; design rectangles are in its coordinates).
  void Apply(QWidget* root) const;

  // Where a control held at `edges` with design rectangle `rect` goes in a
  // window of `windowSize` (window coordinates).
  QRect Place(QRect rect, int edges, QSize windowSize) const;

  QSize DesignSize() const { return design_; }

 private:
  struct Item {
    QPointer<QWidget> control;
    QRect rect;
    int edges;
  };
  QSize design_;
  QVector<Item> items_;
};
