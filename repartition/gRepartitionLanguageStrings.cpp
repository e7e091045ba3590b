/*
 * Defines one accessor function for each entry of the .def list, the same list the header expands
 * into declarations.
 */
#include "repartition/gRepartitionLanguageStrings.h"

#include "core/gOstrelleLanguageStrings.h"

namespace gRepartitionLanguageStrings {

// The static is built on the accessor's first call and then kept.
#define KORVANE_STRING(name, text)                                       \
    const QString& name()                                                \
    {                                                                    \
        static const KorvaneText t {"gRepartitionLanguageStrings." #name, text}; \
        return t.Get();                                                  \
    }
#include "repartition/gRepartitionLanguageStrings.def"
#undef KORVANE_STRING

}  // namespace gRepartitionLanguageStrings
