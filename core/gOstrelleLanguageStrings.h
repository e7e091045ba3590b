#pragma once
// The texts of the application's menus and windows. Each constant is read
// through an accessor of the same name; its first read in a run looks the text
// up in the localisations under "gOstrelleLanguageStrings.<name>" with the
// English default, and every later read returns the same stored text (a
// reference to it; no copy, no lookup). Safe to read from any thread.
//
// Texts break lines with one carriage return. Callers that fill in a token
// ("#kApplication_Name", "88"/"99", "xxx"/"yyy"/"zzz") do so in their own copy.

#include <QString>

#include <functional>
#include <mutex>

namespace gOstrelleLanguageStrings {

#define KORVANE_STRING(name, text) const QString& name();
#include "core/gOstrelleLanguageStrings.def"
#undef KORVANE_STRING

// The constants of the table in order, for code that walks them all.
struct Entry {
  const char* name;                // "kCaption_Cancel"
  const char* defaultText;         // UTF-8
  const QString& (*read)();        // the accessor
};
int Count();
const Entry& EntryAt(int index);

}  // namespace gOstrelleLanguageStrings

// The localised-string lookup behind every text constant of the application
// (also those of KorvaneGlobals and of other modules' tables): key and
// default text in, the text of the user's language or the default out.
QString Korvane_LocalisedLookup(const QString& key, const QString& defaultText);

// Tests replace the lookup to watch or change it; an empty function restores
// the framework's lookup.
void Korvane_SetLocalisedLookupForTesting(std::function<QString(const QString& key, const QString& defaultText)> lookup);

// One localisable constant: looked up once, on its first read, and stored.
// Other modules' string tables (the verify window's messages, for one) are
// built from this too: a function-local `static const KorvaneText t{key, def};`
// and `return t.Get();`.
class KorvaneText {
 public:
  KorvaneText(const char* key, const char* defaultText) : key_(key), default_(defaultText) {}
  const QString& Get() const;

 private:
  const char* key_;
  const char* default_;
  mutable std::once_flag once_;
  mutable QString value_;
};
