// The start-up sequence: command prefixes, the About item, the preferences,
// the splash, the check of the support-folder tools, the web version check
// and the preferences written back. Its outcome is gDoQuit.

#include "core/KorvaneApp.h"

#include "core/KorvaneGlobals.h"
#include "core/KorvaneServices.h"
#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "platform/Platform.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>

namespace {

struct StartupFailure {};

// True when a tool is missing from the support folder or older than the
// application's copy. A tool whose copies cannot both be dated ends start-up.
bool ToolNeedsInstalling(const QString& name) {
  const std::optional<QFileInfo> installed = FS_FileFromUnixPath(platform::SupportFolder() + name);
  if (!installed || !installed->exists()) return true;
  const QString copies = platform::ToolCopiesFolder();
  if (copies.isEmpty()) throw StartupFailure{};
  const QFileInfo bundled(QDir(copies).filePath(name));
  if (!bundled.exists()) throw StartupFailure{};
  return bundled.lastModified() > installed->lastModified();
}

}  // namespace

void Global_Initialise() {
  try {
    KorvaneServices::Hooks& services = KorvaneServices::hooks();

    // Root is told by the effective user id.
    Global_SetCommandPrefixes(platform::RunningAsRoot());

    QString about = gOstrelleLanguageStrings::kCaption_About();
    Global_Localise(about, QStringLiteral("#kApplication_Name"), QStringLiteral("Korvane"));
    if (QAction* item = AppleAbout()) item->setText(about);

    Global_CheckPrefs();

    if (services.ShowSplash) services.ShowSplash();

    if (!gDoQuit) {
      KorvaneGlobals::Application_CullInstallData();
      for (qsizetype i = 0; i < gInstallCLI.size(); ++i) {
        if (ToolNeedsInstalling(gInstallCLI[i])) gFirstRun = true;
        QCoreApplication::processEvents();
      }
      // The installer's own look at what it installs (the disk commands,
      // and whether what is there can be trusted).
      if (services.InstallNeeded && services.InstallNeeded()) gFirstRun = true;
      if (gFirstRun && !gCDBuild) {
        const bool installed = services.RunInstaller ? services.RunInstaller() : false;
        if (!installed) gDoQuit = true;
      }
    }

    if (gPrefsDisableFutureVersionChecks) {
      if (QAction* item = FileWebCheck()) item->setText(gOstrelleLanguageStrings::kCaption_EnableWebCheck());
    } else {
      if (services.StartWebCheck) ETPhoneHomeCaller = services.StartWebCheck();
      if (QAction* item = FileWebCheck()) item->setText(gOstrelleLanguageStrings::kCaption_DisableWebCheck());
    }

    Global_WritePrefs();
  } catch (...) {
    Global_DoNothing();
  }
}
