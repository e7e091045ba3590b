#pragma once
// The privileged shell's own text table: looked up under
// "gShellLanguageStrings.<name>" with the English default, once per run, as
// the application's table is (core/gOstrelleLanguageStrings.h).

#include <QString>

namespace gShellLanguageStrings {

#define KORVANE_STRING(name, text) const QString& name();
#include "shell/gShellLanguageStrings.def"
#undef KORVANE_STRING

}  // namespace gShellLanguageStrings
