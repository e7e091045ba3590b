#pragma once
// TEMPORARY: stands in for the drive list's main window until the drive list
// lands; then KorvaneWiring.cpp shows the real one and this file goes.

#include <QMainWindow>

class PlaceholderMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit PlaceholderMainWindow(QWidget* parent = nullptr);

  // The one instance, created when none is open.
  static PlaceholderMainWindow* Instance();

 protected:
  void closeEvent(QCloseEvent* event) override;
};
