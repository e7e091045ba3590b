#include "core/gOstrelleLanguageStrings.h"

#include <QCoreApplication>

#include <mutex>

namespace {

std::mutex& LookupMutex() {
  static std::mutex m;
  return m;
}

std::function<QString(const QString&, const QString&)>& LookupOverride() {
  static std::function<QString(const QString&, const QString&)> f;
  return f;
}

}  // namespace

QString Korvane_LocalisedLookup(const QString& key, const QString& defaultText) {
  std::function<QString(const QString&, const QString&)> override;
  {
    std::lock_guard<std::mutex> lock(LookupMutex());
    override = LookupOverride();
  }
  if (override) return override(key, defaultText);
  // Translations are installed as QTranslator files whose source texts are
  // the keys; a key without a translation comes back unchanged.
  const QByteArray k = key.toUtf8();
  const QString found = QCoreApplication::translate("Korvane", k.constData());
  if (found == key) return defaultText;
  return found;
}

void Korvane_SetLocalisedLookupForTesting(std::function<QString(const QString&, const QString&)> lookup) {
  std::lock_guard<std::mutex> lock(LookupMutex());
  LookupOverride() = std::move(lookup);
}

const QString& KorvaneText::Get() const {
  std::call_once(once_, [this] {
    value_ = Korvane_LocalisedLookup(QString::fromUtf8(key_), QString::fromUtf8(default_));
  });
  return value_;
}

namespace gOstrelleLanguageStrings {

#define KORVANE_STRING(name, text)                                                 \
  const QString& name() {                                                          \
    static const KorvaneText t{"gOstrelleLanguageStrings." #name, text};           \
    return t.Get();                                                                \
  }
#include "core/gOstrelleLanguageStrings.def"
#undef KORVANE_STRING

namespace {
const Entry kEntries[] = {
#define KORVANE_STRING(name, text) {#name, text, &name},
#include "core/gOstrelleLanguageStrings.def"
#undef KORVANE_STRING
};
}  // namespace

int Count() { return static_cast<int>(sizeof(kEntries) / sizeof(kEntries[0])); }

const Entry& EntryAt(int index) { return kEntries[index]; }

}  // namespace gOstrelleLanguageStrings
