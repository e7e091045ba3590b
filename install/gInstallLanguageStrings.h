#pragma once
// The installer's own texts, looked up as every text of the application is
// (under "gInstallLanguageStrings.<name>", with the English default). The
// token "#kApplication_Name" is filled in where a text is shown, "xxx" with
// the names of the programs concerned.

#include <QString>

namespace gInstallLanguageStrings {
const QString& kText_InstallDamagedCopies();
const QString& kText_InstallFailed();
// The text with its tokens filled in.
QString Shown(const QString& text, const QString& names = QString());
}  // namespace gInstallLanguageStrings
