#pragma once
// The repartition window's own text table: looked up under
// "gRepartitionLanguageStrings.<name>" with the English default, once per
// run, as the application's table is (core/gOstrelleLanguageStrings.h).

#include <QString>

namespace gRepartitionLanguageStrings {

#define KORVANE_STRING(name, text) const QString& name();
#include "repartition/gRepartitionLanguageStrings.def"
#undef KORVANE_STRING

}  // namespace gRepartitionLanguageStrings
