#pragma once
// The texts of the resize dialog and of the resize operation of the
// repartition window, read as the application's other texts are (see
// core/gOstrelleLanguageStrings.h): looked up once under
// "gDriveResizeLanguageStrings.<name>" with the English default.

#include <QString>

namespace gDriveResizeLanguageStrings {

#define KORVANE_STRING(name, text) const QString& name();
#include "dialogs/gDriveResizeLanguageStrings.def"
#undef KORVANE_STRING

} // namespace gDriveResizeLanguageStrings
