#include "core/KorvaneGlobals.h"

#include "core/gOstrelleLanguageStrings.h"

#ifndef KORVANE_WEB_HOST
#error "KORVANE_WEB_HOST is set by core/CMakeLists.txt"
#endif

namespace KorvaneGlobals {

const QString& kApplication_WebHost() {
  static const KorvaneText t{"KorvaneGlobals.kApplication_WebHost", KORVANE_WEB_HOST};
  return t.Get();
}

const QString& kApplication_URLforVersion() {
  static const KorvaneText t{"KorvaneGlobals.kApplication_URLforVersion", "KorvaneVersion.txt"};
  return t.Get();
}

const QString& kApplication_URLforUpgrade() {
  static const KorvaneText t{"KorvaneGlobals.kApplication_URLforUpgrade",
                             "/OSX_Software/Utility/Dynamic_Repartition/Korvane"};
  return t.Get();
}

const QString& kApplication_HelpDocument() {
  static const QString name = QStringLiteral("Korvane Help.html");
  return name;
}

void Application_CheckPrefs(const QString&, const QByteArray&) {}
QByteArray Application_WritePrefs() { return {}; }
void Application_DefaultPrefs() {}
void Application_UpgradePrefs() {}
void Application_CullInstallData() {}

}  // namespace KorvaneGlobals
