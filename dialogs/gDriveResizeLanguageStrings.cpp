/*
 * Defines one accessor function per entry of the .def list by including that list under a macro
 * that supplies the body.
 */
#include "dialogs/gDriveResizeLanguageStrings.h"

#include "core/gOstrelleLanguageStrings.h"

namespace gDriveResizeLanguageStrings {

// The static is built on the first call and outlives it, as the returned reference requires.
#define KORVANE_STRING(name, text)                                         \
    const QString& name()                                                  \
    {                                                                      \
        static const KorvaneText t{"gDriveResizeLanguageStrings." #name, text}; \
        return t.Get();                                                    \
    }
#include "dialogs/gDriveResizeLanguageStrings.def"
#undef KORVANE_STRING

} // namespace gDriveResizeLanguageStrings
