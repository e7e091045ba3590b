/*
 * Drives one installation from the button press to the verdict. Install checks the plan and the
 * application's copies, then hands the command lines to the shell, whose signals carry on from
 * there. GotLine collects the numbers of the markers that arrive; Done compares their count with
 * the number due, sets success and closes the window, which lets Constructor return. plan_ has to
 * stay as it was when the lines were built, since the markers are numbered by its order.
 */
#include "install/gInstallWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "install/gInstallLanguageStrings.h"
#include "platform/Platform.h"
#include "shell/gPrivilegedShell.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"

namespace T = gInstallLanguageStrings;

gInstallWindow::gInstallWindow(QWidget* parent)
    : gToolWindow(parent, gOstrelleLanguageStrings::kCaption_Install()) {
  // The size the base constructor has set becomes the smallest, so the window can grow but not
  // shrink.
  setMinimumSize(size());
  setMaximumSize(32000, 32000);
  for (int i = 0; i < 3; ++i) buttons_Open(i);
  connect(gAuthenticatedShell1, &gPrivilegedShell::GotLine, this, &gInstallWindow::gAuthenticatedShell1_GotLine);
  connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, &gInstallWindow::gAuthenticatedShell1_Done);
}

void gInstallWindow::Constructor() {
  try {
    RunModal();
  } catch (...) {
    Application_BetaError(QStringLiteral("IW/M/IW"));
  }
}

void gInstallWindow::MainAction() {
  // A range of 0 to 0 makes the bar show activity without a measure; Refuse sets 100 again to end
  // that.
  ProgressBar1->setMaximum(0);
  Install();
}

void gInstallWindow::CloseAction() { QuitApplication(); }

void gInstallWindow::Install() {
  try {
    if (started_) return;
    // Set before the checks, so a refused installation cannot be tried again in the same window.
    started_ = true;
    buttons[0]->Disable(true);
    const std::optional<QList<InstallCommands::Placement>> plan =
        InstallCommands::Plan(InstallManifest::Items(), platform::ToolCopiesFolder(), platform::SupportFolder(),
                              platform::CommandFolder());
    if (!plan) {
      // Without a plan no single program can be singled out, so the message lists the entries of
      // gInstallCLI.
      Refuse(T::Shown(T::kText_InstallDamagedCopies(), gInstallCLI.join(QStringLiteral(", "))));
      return;
    }
    // The copies as the user reads them; root checks its own copies again.
    const QStringList damaged = InstallCommands::DamagedCopies(*plan);
    if (!damaged.isEmpty()) {
      Refuse(T::Shown(T::kText_InstallDamagedCopies(), damaged.join(QStringLiteral(", "))));
      return;
    }
    plan_ = *plan;
    gAuthenticatedShell1->commandslist = InstallCommands::InstallLines(plan_, platform::SupportFolder(), platform::CommandFolder(), gSudo);
    gAuthenticatedShell1->Initialise();
  } catch (...) {
    Application_BetaError(QStringLiteral("`"));
  }
}

void gInstallWindow::Refuse(const QString& message) {
  Application_Log(QStringLiteral("Install refused: ") + message);
  ProgressBar1->setMaximum(100);
  Global_Dialog(gBrandingGeneric::gStopButton(), gBrandingGeneric::gStopButtonMask(), message, false, myurl, this);
}

void gInstallWindow::gAuthenticatedShell1_GotLine(const QByteArray& line) {
  try {
    // Only a whole marker line counts, never the echo of the typed command.
    const QByteArray text = line.trimmed();
    // A set holds each number once, so a repeated marker does not raise the count.
    for (int i = 0; i < InstallCommands::VerifiedCount(plan_); ++i)
      if (text == InstallCommands::VerifiedMarker(i)) verified_.insert(i);
  } catch (...) {
    Global_DoNothing();
  }
}

void gInstallWindow::gAuthenticatedShell1_Done() {
  try {
    // Two placements, for example, need the markers 0, 1 and 2, thus three entries; one absent
    // marker makes the whole installation count as failed.
    success = started_ && verified_.size() == InstallCommands::VerifiedCount(plan_);
    if (!success) {
      QStringList missing;
      for (int i = 0; i < plan_.size(); ++i)
        if (!verified_.contains(i + 1)) missing << plan_[i].item.name;
      Application_Log(QStringLiteral("Install failed; not in place: ") + missing.join(QStringLiteral(", ")));
      // Quitting (the password window was cancelled): nothing more to say.
      if (!gDoQuit)
        Global_Dialog(gBrandingGeneric::gStopButton(), gBrandingGeneric::gStopButtonMask(),
                      T::Shown(T::kText_InstallFailed()), false, myurl, this);
    }
    close();
  } catch (...) {
    Application_BetaError(QStringLiteral("IW/SC1/C"));
  }
}
