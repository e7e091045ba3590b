#pragma once
// The New Version window: an ordinary window (not modal) that the web
// version check opens once when a newer version is announced. OK opens the
// product page in the browser and closes the window; the check box turns
// the check off for later runs (written to the preferences at once); Show
// Help opens the help document. It handles no keys of its own and cannot be
// resized. Closing it in any way sets the File menu's web check item.

#include "windowkit/gCanvasButton.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

class ETPhoneHomeWindow : public QWidget {
  Q_OBJECT
 public:
  // Lays the window out and shows it.
  explicit ETPhoneHomeWindow(QWidget* parent = nullptr);

  QWidget* form = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  gCanvasButton* buttons[3] = {};  // 0 Show Help, 1 Close, 2 OK
  QLabel* caption[3] = {};
  QLabel* StaticText1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;

  void buttons_Open(int index);
  void buttons_Action(int index);
  void CheckBox1_Action();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};
