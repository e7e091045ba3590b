/*
 * Expands one list of names and texts twice: into accessors that each keep their text in a
 * function static, and into a table with the same entries in the same order, whose pointers lead
 * back to those accessors.
 */
#include "repair/gDriveCheckLanguageStrings.h"

#include "core/gOstrelleLanguageStrings.h"

namespace gDriveCheckLanguageStrings {

#define KORVANE_CHECK_STRING(name, text)                                        \
    const QString& name()                                                       \
    {                                                                           \
        static const KorvaneText t{"gDriveCheckLanguageStrings." #name, text}; \
        return t.Get();                                                         \
    }
#include "repair/gDriveCheckLanguageStrings.def"
#undef KORVANE_CHECK_STRING

namespace {
const Entry kEntries[] = {
#define KORVANE_CHECK_STRING(name, text) {#name, text, &name},
#include "repair/gDriveCheckLanguageStrings.def"
#undef KORVANE_CHECK_STRING
};
} // namespace

int Count() { return static_cast<int>(sizeof kEntries / sizeof kEntries[0]); }
// The caller keeps index within 0 to Count() - 1.
const Entry& EntryAt(int index) { return kEntries[index]; }

} // namespace gDriveCheckLanguageStrings
