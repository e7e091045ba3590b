#pragma once
// The application object, the program's entry steps and the application's
// own menu actions (Show Help, About, Uninstall).

#include <QApplication>

class KorvaneApp : public QApplication {
  Q_OBJECT
 public:
  // Open is raised when the event loop starts; tests that raise it
  // themselves pass raiseOpen = false.
  KorvaneApp(int& argc, char** argv, bool raiseOpen = true);

  // The three menu actions bound by item name; each returns false.
  bool _HelpMenu_Action();
  bool _AppleAbout_Action();
  bool _ApplekCaptionInstall_Action();

 public slots:
  // Raised once when the event loop starts: prepares the shared state, runs
  // Global_Initialise, then quits (gDoQuit) or shows the main window.
  void Open();
  void Activate();
  void Deactivate();
};

// The registered application object (nullptr before _NewAppInstance).
KorvaneApp* App();

// Entry steps: _Main creates the application (_NewAppInstance), binds the
// menu actions (_ApplicationAddMenuHandlers) and runs the event loop; it
// returns the loop's exit status.
int _Main(int& argc, char** argv);
KorvaneApp* _NewAppInstance(int& argc, char** argv, bool raiseOpen = true);
void _ApplicationAddMenuHandlers();

// The start-up sequence (core/Global_Initialise.cpp).
void Global_Initialise();
