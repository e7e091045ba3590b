#include "windowkit/gFormLayout.h"

void gFormLayout::Add(QWidget* control, QRect rect, int edges) { items_.push_back({control, rect, edges}); }

QRect gFormLayout::Place(QRect rect, int edges, QSize windowSize) const {
  const int dw = windowSize.width() - design_.width();
  const int dh = windowSize.height() - design_.height();
  int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  if ((edges & Left) && (edges & Right))
    w += dw;
  else if (edges & Right)
    x += dw;
  if ((edges & Top) && (edges & Bottom))
    h += dh;
  else if (edges & Bottom)
    y += dh;
  return QRect(x, y, qMax(0, w), qMax(0, h));
}

void gFormLayout::Apply(QWidget* root) const {
  if (!root) return;
  const QSize windowSize = root->size();
  // Parents first (they come first in the form), so a child's mapping into
  // its parent sees the parent's new place.
  for (const Item& item : items_) {
    if (!item.control) continue;
    QRect r = Place(item.rect, item.edges, windowSize);
    QWidget* parent = item.control->parentWidget();
    if (parent && parent != root) r.moveTopLeft(parent->mapFrom(root, r.topLeft()));
    item.control->setGeometry(r);
  }
}
