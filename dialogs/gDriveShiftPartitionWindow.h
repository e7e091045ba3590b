#pragma once
// The shift dialog: asks in which direction the selected partition moves, up
// into the free space before it or down into the free space after it, and
// asks again before a direction is taken, because the move cannot be stopped
// once it runs. Used as a function: construct, call Constructor(up allowed,
// down allowed, parent), which shows the sheet modally within parent and
// returns when it has closed, then read `success` and Value_Direction
// (0 up, 1 down). It reads no disk and runs nothing.
//
// Buttons, left to right: Show Help (3), Cancel (2), Down (1), Up (0). Up and
// Down are enabled only as allowed; Escape cancels, "?" opens help, Return
// and Enter do nothing.

#include "windowkit/gCanvasButton.h"
#include "windowkit/gJobWindow.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>

#include <functional>

class gDriveShiftPartitionWindow : public QDialog, public gJobWindowSeams<gDriveShiftPartitionWindow> {
  Q_OBJECT
 public:
  explicit gDriveShiftPartitionWindow(QWidget* parent = nullptr);
  ~gDriveShiftPartitionWindow() override;

  void Constructor(bool upAllowed, bool downAllowed, QWidget* parent);
  // Everything Constructor does up to showing the sheet (tests show it
  // themselves).
  void Prepare(bool upAllowed, bool downAllowed);

  bool success = false;
  qint32 Value_Direction = 0;   // 0 up, 1 down
  bool fup = false;
  bool fdown = false;

  QGroupBox* GroupBox2 = nullptr;
  gCanvasButton* buttons[4] = {};   // 0 Up, 1 Down, 2 Cancel, 3 Show Help
  QLabel* caption[4] = {};

  void buttons_Open(int index);
  void buttons_Action(int index);

  // Tests see each sheet once it is shown (to answer it): SetOpenedHookForTesting.

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool hooked_ = false;
};
