#pragma once
// The product's identity: the application icon between two badges, the name
// "Korvane", the version and the copyright line. One shared instance serves
// as the splash at start-up (shown modally; it closes itself 3 s after it
// was created unless start-up has already finished) and as the About window
// (shown without waiting; it stays until the user closes it). A key, a click
// or File > Close closes it at once.
//
// It also holds the only way to turn logging on: when Command, Control,
// Option and Shift are held as the window opens (and Left Arrow is not), a
// save dialog opens one second later, and the file chosen there becomes the
// log file of the run (logfilestream); cancelling turns logging off. The
// chooser only remembers the path: it neither creates nor writes the file.

#include "windowkit/gCanvas.h"

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <functional>
#include <optional>

class gStartupWindow : public QDialog {
  Q_OBJECT
 public:
  // The open window, or a new one when none is open (creating one runs Open).
  static gStartupWindow* Accessor();

  // The splash: shown modally, returns when the window has closed.
  void ShowModal();
  // The About window: shown and brought to the front, returns at once.
  void ShowAbout();

  gCanvas* Canvas1 = nullptr;   // the application icon
  gCanvas* Canvas2 = nullptr;   // the left badge
  gCanvas* Canvas3 = nullptr;   // the right badge
  QLabel* StaticText1 = nullptr;
  QLabel* StaticText2 = nullptr;
  QLabel* StaticText3 = nullptr;
  QTimer* Timer1 = nullptr;     // the self-close, 3000 ms, single shot
  QTimer* Timer2 = nullptr;     // the log-file chooser, 1000 ms, off

  void Open();
  void Timer1_Action();
  void Timer2_Action();
  void _FileClose_Action();

  // The folder the log-file chooser starts in: "/Volumes/" where it exists
  // (Mac OS X), else the user's home folder.
  static QString LogFolder();

  // Tests answer the save dialog: given the initial folder and the suggested
  // name, return the chosen path or nullopt for Cancel. An empty function
  // restores the real dialog.
  using SaveDialog = std::function<std::optional<QString>(const QString& folder, const QString& suggestedName)>;
  static void SetSaveDialogForTesting(SaveDialog dialog);

  static constexpr int kWidth = 600;
  static constexpr int kHeight = 250;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  gStartupWindow();
  bool closing_ = false;
};
