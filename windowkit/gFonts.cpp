#include "windowkit/gFonts.h"

#include <QGuiApplication>

namespace gFonts {

QFont System(qreal pointSize, bool bold) {
  QFont f = QGuiApplication::font();
  if (pointSize > 0) f.setPointSizeF(pointSize);
  f.setBold(bold);
  return f;
}

QFont SmallSystem() {
  QFont f = QGuiApplication::font();
  const qreal size = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
  f.setPointSizeF(qMax<qreal>(7.0, size * 0.85));
  return f;
}

}  // namespace gFonts
