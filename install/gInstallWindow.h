#pragma once
// The installer window of start-up: it installs, as root through its shell,
// the root tools into the support folder and (on Linux) the disk commands
// into their folder, each straight from the application's own copy, and
// checks afterwards that each is in place (InstallCommands). The window is a
// call: Constructor shows it modally and returns when it has closed; then
// `success` says whether everything the application needs is installed and
// checked, and only then does start-up go on to the main window.
//
// Install refuses, and installs nothing, when an application copy is missing
// or is not the one the build recorded. The Close button and Escape quit the
// application at once; File > Close closes the window (success false).

#include "install/InstallCommands.h"
#include "install/gToolWindow.h"

#include <QSet>

class gInstallWindow : public gToolWindow {
  Q_OBJECT
 public:
  explicit gInstallWindow(QWidget* parent = nullptr);

  // Everything is installed and has been checked as root.
  bool success = false;

  // Shows the window modally; returns when it has closed.
  void Constructor();
  // Starts the installation (once: it disables the Install button first).
  void Install();

  void gAuthenticatedShell1_GotLine(const QByteArray& line);
  void gAuthenticatedShell1_Done();

 protected:
  void MainAction() override;
  void CloseAction() override;

 private:
  void Refuse(const QString& message);
  QList<InstallCommands::Placement> plan_;
  QSet<int> verified_;
  bool started_ = false;
};
