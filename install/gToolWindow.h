#pragma once
// What the installer and the uninstaller window have in common: the form
// (the application icon at the top, a progress bar under it, a band with
// Show Help, Close and the main button), the privileged shell that runs
// their lines as root, and the keys: Return and Enter start the main action
// only while the main button is enabled (so it starts once), Escape quits
// the application, "?" opens the help document. File > Close closes the
// window.
//
// The form is 400 by 260 at its design size; the icon stays centred over
// the window's width and the other controls keep to the edges they are held
// at.

#include "windowkit/gCanvas.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gFormLayout.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>

#include <functional>

class gPrivilegedShell;

class gToolWindow : public QDialog {
  Q_OBJECT
 public:
  ~gToolWindow() override;

  static constexpr int kDesignWidth = 400;
  static constexpr int kDesignHeight = 260;

  // The form's controls.
  QWidget* form = nullptr;  // the window's content, below any menu bar
  gCanvas* Canvas1 = nullptr;
  gPrivilegedShell* gAuthenticatedShell1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  gCanvasButton* buttons[3] = {};  // 0 the main action, 1 Close, 2 Show Help
  QLabel* caption[3] = {};
  QProgressBar* ProgressBar1 = nullptr;

  // The shell that new windows own (default: the authenticated shell), what
  // quitting the application does (default: every event loop ends), and a
  // look at each window as it opens (to drive it); empty functions restore
  // the defaults.
  using ShellFactory = std::function<gPrivilegedShell*(QObject* parent)>;
  static void SetShellFactoryForTesting(ShellFactory factory);
  static void SetQuitForTesting(std::function<void()> quit);
  static void SetOpenedHookForTesting(std::function<void(gToolWindow*)> hook);

  // Ends the run at once: also from inside this modal window, and whatever
  // another window would say to being closed.
  static void QuitApplication();

 protected:
  // mainTitle: the main button's title, which is also the window's title.
  gToolWindow(QWidget* parent, const QString& mainTitle);

  // Shows the window modally; returns when it has closed.
  void RunModal();
  // The main button, Return or Enter (only while the main button is enabled).
  virtual void MainAction() = 0;
  // What the Close button does.
  virtual void CloseAction() = 0;
  // Gives the three buttons their faces.
  void buttons_Open(int index);

 public:
  // 0 the main action, 1 CloseAction, 2 the help document.
  void buttons_Action(int index);

 protected:

  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceIcon();
  QString mainTitle_;
  gFormLayout layout_{QSize(kDesignWidth, kDesignHeight)};
};
