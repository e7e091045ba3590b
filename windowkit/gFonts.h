#pragma once
// The two fonts that the windows name: "System", the user interface's font
// at its standard size, and "SmallSystem", the same face a size smaller (as
// the small labels under picture buttons use it).

#include <QFont>

namespace gFonts {
QFont System(qreal pointSize = 0, bool bold = false);   // 0: the standard size
QFont SmallSystem();
}  // namespace gFonts
