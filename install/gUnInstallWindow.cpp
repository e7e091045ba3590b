#include "install/gUnInstallWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "install/InstallCommands.h"
#include "install/InstallManifest.h"
#include "platform/Platform.h"
#include "shell/gPrivilegedShell.h"

#include <QFile>
#include <QPointer>

namespace {
// The password window writes the preferences when it is answered, so the
// file is deleted again when the shell has ended.
void DeletePrefs() {
  if (const std::optional<QFileInfo> prefs = Global_GetPrefsFile(); prefs && prefs->exists())
    QFile::remove(prefs->absoluteFilePath());
}
QPointer<gUnInstallWindow>& Open() {
  static QPointer<gUnInstallWindow> window;
  return window;
}
}  // namespace

gUnInstallWindow* gUnInstallWindow::Accessor() {
  if (!Open()) Open() = new gUnInstallWindow();
  return Open();
}

gUnInstallWindow::gUnInstallWindow(QWidget* parent)
    : gToolWindow(parent, gOstrelleLanguageStrings::kCaption_UnInstall()) {
  // A minimise button, no close box, not resizable.
  setWindowFlags((windowFlags() | Qt::WindowMinimizeButtonHint) & ~Qt::WindowCloseButtonHint &
                 ~Qt::WindowMaximizeButtonHint);
  setFixedSize(size());
  for (int i = 0; i < 3; ++i) buttons_Open(i);
  connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
          &gUnInstallWindow::gAuthenticatedShell1_ReadyToStart);
  connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, &gUnInstallWindow::gAuthenticatedShell1_Done);
}

gUnInstallWindow::~gUnInstallWindow() = default;

void gUnInstallWindow::ShowModalThenQuit() {
  try {
    RunModal();
  } catch (...) {
    Global_DoNothing();
  }
  gDoQuit = true;
  QuitApplication();
}

void gUnInstallWindow::MainAction() {
  ProgressBar1->setMaximum(0);
  Uninstall();
}

void gUnInstallWindow::CloseAction() { close(); }

void gUnInstallWindow::Uninstall() {
  try {
    if (started_) return;
    started_ = true;
    buttons[0]->Disable(true);
    // gDoQuit is set only when the run ends: while it is set the shell
    // would not ask for a password it does not hold, and nothing would be
    // removed.
    const std::optional<QList<InstallCommands::Placement>> plan = InstallCommands::Plan(
        InstallManifest::Items(), platform::ToolCopiesFolder(), platform::SupportFolder(), platform::CommandFolder());
    if (plan) {
      gAuthenticatedShell1->commandslist =
          InstallCommands::UninstallLines(*plan, platform::SupportFolder(), gSudo, gSudoKill);
      gAuthenticatedShell1->Initialise();
    } else {
      Application_Log(QStringLiteral("Uninstall: nothing to remove"));
    }
    DeletePrefs();
  } catch (...) {
    Global_DoNothing();
  }
}

void gUnInstallWindow::gAuthenticatedShell1_ReadyToStart() {
  try {
    gAuthenticatedShell1->Tickle();
  } catch (...) {
    Global_DoNothing();
  }
}

void gUnInstallWindow::gAuthenticatedShell1_Done() {
  try {
    DeletePrefs();
    gDoQuit = true;
    QuitApplication();
    close();
  } catch (...) {
    Global_DoNothing();
  }
}
