/*
 * Holds the installer's messages as texts with tokens and fills the tokens in for display. Each
 * text is a function-local static made at the first call, and Shown works on a copy, so the
 * looked-up text keeps its tokens for the next use.
 */
#include "install/gInstallLanguageStrings.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"

namespace gInstallLanguageStrings {

const QString& kText_InstallDamagedCopies() {
  static const KorvaneText t{"gInstallLanguageStrings.kText_InstallDamagedCopies",
                             "#kApplication_Name cannot install its tools: its own copy of xxx is missing or is not "
                             "the one it was built with. Nothing has been installed.\r\rPlease install "
                             "#kApplication_Name again."};
  return t.Get();
}

const QString& kText_InstallFailed() {
  static const KorvaneText t{"gInstallLanguageStrings.kText_InstallFailed",
                             "#kApplication_Name could not install its tools. It will offer to install them again "
                             "when it next starts."};
  return t.Get();
}

QString Shown(const QString& text, const QString& names) {
  QString shown = text;
  Global_Localise(shown, QStringLiteral("#kApplication_Name"), QStringLiteral("Korvane"));
  // The names go in last, so nothing in them is taken for the application's token.
  Global_Localise(shown, QStringLiteral("xxx"), names);
  return shown;
}

}  // namespace gInstallLanguageStrings
