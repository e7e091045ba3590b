#pragma once
// The verify and repair window's own texts: the words it shows in place of
// fsck_hfs's messages (through the fsck message table) and its step headings.
// Each is read through an accessor of its name; the first read in a run looks
// it up under "gDriveCheckLanguageStrings.<name>" with its English default
// (Korvane_LocalisedLookup), and every later read returns the same text.

#include <QString>

namespace gDriveCheckLanguageStrings {

#define KORVANE_CHECK_STRING(name, text) const QString& name();
#include "repair/gDriveCheckLanguageStrings.def"
#undef KORVANE_CHECK_STRING

// The texts in their table's order, for code that walks them all.
struct Entry {
    const char* name;         // "gDriveRepair_RepairingVolume"
    const char* defaultText;  // the English text
    const QString& (*read)();
};
int Count();
const Entry& EntryAt(int index);

} // namespace gDriveCheckLanguageStrings
