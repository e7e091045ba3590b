// TEMPORARY stand-ins for what start-up calls of the subsystems that are not
// built yet. Each hook is replaced in app/KorvaneWiring.cpp when its
// subsystem lands.

#include "core/KorvaneServices.h"

#include "core/PlaceholderMainWindow.h"
#include "core/gOstrelleLanguageStrings.h"

#include <QApplication>
#include <QMessageBox>

namespace KorvaneServices {

namespace {

void FillPlaceholders(Hooks& h) {
  h.PrepareDriveList = [] {};
  h.ApplyPictureMasks = [] {};
  h.ShowMainWindow = [] { PlaceholderMainWindow::Instance()->show(); };
  // No installer: start-up goes on as if the tools had been installed.
  h.InstallNeeded = [] { return false; };
  h.RunInstaller = [] { return true; };
  h.ShowUninstaller = [] {};
  h.StartWebCheck = []() -> QObject* { return nullptr; };
  h.ShowSplash = [] {};
  h.ShowAbout = [] {};
  h.ShowDiskFull = [] {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
      QMessageBox::warning(nullptr, QStringLiteral("Korvane"), gOstrelleLanguageStrings::kText_DiskFull(),
                           QMessageBox::Ok);
  };
  h.ShowHelpUnavailable = [](const QString&) {};
}

}  // namespace

Hooks& hooks() {
  static Hooks h = [] {
    Hooks fresh;
    FillPlaceholders(fresh);
    return fresh;
  }();
  return h;
}

void ResetToPlaceholders() { FillPlaceholders(hooks()); }

}  // namespace KorvaneServices
