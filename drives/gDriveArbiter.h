#pragma once
// The change watcher: a repeating timer of the main window that compares two
// cheap counts (device nodes, mounted file systems) and the devices'
// signature with those of its last change and asks for a rebuild of the
// drive list when any differs. It reads no disk. The
// first tick comes 500 ms after the window opens, then one every 3000 ms. It
// runs no command while the application is in the background, while another
// window is open or while a build runs; with another window open and the
// main window in front, it brings that window back to the front.

#include <QTimer>
#include <QWidget>

#include <functional>

class gDriveArbiter : public QTimer {
  Q_OBJECT
 public:
  explicit gDriveArbiter(QObject* parent = nullptr);

  // One tick, as the timer runs it.
  void Tick();

  // The visible windows, frontmost first; tests put their own in place.
  std::function<QList<QWidget*>()> OpenWindows;

 signals:
  void UpdateList();
  void EnableButtons();
  void DisableButtons();
  void BuildDriveList();
};
