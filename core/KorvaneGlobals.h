#pragma once
// The application constants module: the web version check's host, version
// file and product page (localisable like every text), and the hooks through
// which the application could extend the preferences file and the tool check.

#include <QString>

namespace KorvaneGlobals {

// The update host (a build setting, KORVANE_WEB_HOST).
const QString& kApplication_WebHost();
// "KorvaneVersion.txt"
const QString& kApplication_URLforVersion();
// "/OSX_Software/Utility/Dynamic_Repartition/Korvane"
const QString& kApplication_URLforUpgrade();
// The help document in the Resources folder's HelpFiles folder, opened with
// the desktop's browser: "Korvane Help.html" (resources/HelpFiles/).
const QString& kApplication_HelpDocument();

// Preferences hooks; none adds anything in this application.
void Application_CheckPrefs(const QString& name, const QByteArray& value);  // an unknown record
QByteArray Application_WritePrefs();                                       // records to append
void Application_DefaultPrefs();
void Application_UpgradePrefs();

// Called once just before the start-up tool check; does nothing.
void Application_CullInstallData();

}  // namespace KorvaneGlobals
