#pragma once
// What the application core asks of the subsystems built on top of it: the
// main window, the installer, the uninstaller, the web version check, the
// splash and About window and the message dialogs for a full disk and for a
// help document that cannot be opened. The core cannot link those subsystems
// (they link the core), so it calls them through these hooks, which
// app/KorvaneWiring.cpp fills with the real windows. The core calls a hook
// only when it is set.

#include <QObject>

#include <functional>

namespace KorvaneServices {

struct Hooks {
  // Gives the shared drive and button pictures their masks, once per run.
  std::function<void()> ApplyPictureMasks;
  // Gets the main window (the one instance, created when none is open) and
  // shows it non-modally.
  std::function<void()> ShowMainWindow;
  // True when something the installer puts in place is missing, outdated or
  // not to be trusted beyond the tools' own check of start-up (called once,
  // after it).
  std::function<bool()> InstallNeeded;
  // Creates the installer window and runs it modally; returns its `success`.
  std::function<bool()> RunInstaller;
  // Shows the uninstaller window modally; returns when it has closed.
  std::function<void()> ShowUninstaller;
  // Creates and starts the web version check; returns it (kept in
  // ETPhoneHomeCaller), or nullptr.
  std::function<QObject*()> StartWebCheck;
  // Shows the splash window modally during start-up.
  std::function<void()> ShowSplash;
  // Shows the splash and About window non-modally (the open one if any).
  std::function<void()> ShowAbout;
  // The message dialog "The disk is full." with only an OK button.
  std::function<void()> ShowDiskFull;
  // The message that the help document could not be opened, saying where
  // it is (its full path), with only an OK button.
  std::function<void(const QString& document)> ShowHelpUnavailable;
};

// The one set of hooks of the process, empty until the application fills them.
Hooks& hooks();

// Empties every hook again (tests).
void ResetForTesting();

}  // namespace KorvaneServices
