#include "shell/gShellLanguageStrings.h"

#include "core/gOstrelleLanguageStrings.h"

namespace gShellLanguageStrings {

#define KORVANE_STRING(name, text)                                          \
    const QString& name()                                                   \
    {                                                                       \
        static const KorvaneText t {"gShellLanguageStrings." #name, text}; \
        return t.Get();                                                     \
    }
#include "shell/gShellLanguageStrings.def"
#undef KORVANE_STRING

}  // namespace gShellLanguageStrings
