#pragma once
// The uninstaller window, opened from the application menu: its Uninstall
// button (or Return or Enter, while that button is enabled) deletes the
// preferences file and removes, as root through its shell, every program the
// installer put in place (a folder of that name too) and the support folder
// when it is left empty. The shell asks for the administrator password when
// the application holds none, so the removals really run. Every way out
// ends the run: the end of the shell's last line, Escape, and closing the
// window (after which the menu action quits).

#include "install/gToolWindow.h"

class gUnInstallWindow : public gToolWindow {
  Q_OBJECT
 public:
  // The open uninstaller window, or a new one (owned by the caller).
  static gUnInstallWindow* Accessor();
  ~gUnInstallWindow() override;

  // Shows the window modally and then quits the application.
  void ShowModalThenQuit();
  // Starts the uninstallation (once: it disables the Uninstall button first).
  void Uninstall();

  void gAuthenticatedShell1_ReadyToStart();
  void gAuthenticatedShell1_Done();

 protected:
  void MainAction() override;
  void CloseAction() override;

 private:
  explicit gUnInstallWindow(QWidget* parent = nullptr);
  bool started_ = false;
};
