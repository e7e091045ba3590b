/*
 * Fills the service hooks with functions that open the installer and uninstaller windows, start
 * the web check and answer whether an installation is needed. Install_Needed plans the manifest
 * afresh at each call and stops at the first placement that needs installing.
 */
#include "install/InstallWiring.h"

#include "install/ETPhoneHomeSocket.h"
#include "install/InstallCommands.h"
#include "install/InstallManifest.h"
#include "install/gInstallWindow.h"
#include "install/gUnInstallWindow.h"
#include "platform/Platform.h"

#include <QCoreApplication>

#include <memory>

bool Install_Needed() {
  const std::optional<QList<InstallCommands::Placement>> plan = InstallCommands::Plan(
      InstallManifest::Items(), platform::ToolCopiesFolder(), platform::SupportFolder(), platform::CommandFolder());
  if (!plan) return false;  // nothing the installer could do
  bool tools = false;
  for (const InstallCommands::Placement& p : *plan) {
    if (InstallCommands::NeedsInstalling(p)) return true;
    tools = tools || p.item.kind == InstallItem::Tool;
  }
  // The support folder is where tools go, so its state counts only when the plan has at least one.
  return tools && !InstallCommands::FolderTrusted(platform::SupportFolder());
}

void InstallWiring(KorvaneServices::Hooks& hooks) {
  hooks.InstallNeeded = [] { return Install_Needed(); };
  hooks.RunInstaller = [] {
    auto window = std::make_unique<gInstallWindow>();
    window->Constructor();
    return window->success;
  };
  hooks.StartWebCheck = []() -> QObject* {
    // The application object is the parent and so owns the check, which lives on after this hook
    // returns.
    auto* check = new ETPhoneHomeSocket(QCoreApplication::instance());
    check->Constructor();
    return check;
  };
  hooks.ShowUninstaller = [] {
    std::unique_ptr<gUnInstallWindow> window(gUnInstallWindow::Accessor());
    window->ShowModalThenQuit();
  };
}
