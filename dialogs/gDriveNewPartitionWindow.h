#pragma once
// The new partition dialog: the name, size (MB), format and custom icon of a
// partition the repartition window is about to create in a free-space entry.
// Used as a function: construct, call Constructor(scheme, freeBytes), which
// shows the dialog application-modally and returns when it has closed, then
// read `success` and, when it is true, Value_Size (bytes), Value_Format,
// Value_Name and Value_Icon. It changes nothing on disk and runs nothing.
//
// The size stays between 32 MB and the free space (Value_Max, whole MB); a
// free space under 32 MB cannot be confirmed at all, so the dialog never
// returns more than it was given. The name is checked against the chosen
// format's rules (NameProblem) before the dialog confirms; a name that breaks
// them is explained and the dialog stays open.
//
// The icons come from the "Icons" folder of the Resources folder, browsed by
// position counted from 1 (IconFolderItem); browsing starts at position 2 and
// wraps back to 2.

#include "windowkit/gCanvas.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gJobWindow.h"

#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <functional>
#include <optional>

class gDriveNewPartitionWindow : public QDialog, public gJobWindowSeams<gDriveNewPartitionWindow> {
  Q_OBJECT
 public:
  explicit gDriveNewPartitionWindow(QWidget* parent = nullptr);
  ~gDriveNewPartitionWindow() override;

  // Fills the dialog for a drive of `scheme` (its map scheme's content name)
  // and a free-space entry of `freeBytes`, shows it and returns when it has
  // closed.
  void Constructor(const QString& scheme, double freeBytes);
  // Everything Constructor does up to showing the dialog (tests show it
  // themselves).
  void Prepare(const QString& scheme, double freeBytes);

  // Results and state, in the dialog's declaration order.
  bool success = false;
  double Value_Max = 0;      // free space in whole MB
  qint32 Value_Format = 0;   // 0 Apple HFS, 1 MSDOS (set when the dialog closes)
  double Value_Size = 0;     // MB while open, bytes once closed
  std::optional<QFileInfo> Value_Icon;
  bool autoaction = false;
  qint32 theiconindex = 0;
  QString Value_Name;        // set when the dialog closes

  // The form.
  QGroupBox* GroupBox1[2] = {};
  gCanvas* Canvas1 = nullptr;
  gCanvasButton* buttons[5] = {};   // 0 previous icon, 1 next icon, 2 help, 3 Start, 4 Close
  QLabel* caption[5] = {};          // 2, 3 and 4 only
  QComboBox* PopupMenu1 = nullptr;
  QSlider* Size_Slider = nullptr;
  QLabel* StaticText13 = nullptr;
  QLineEdit* Size_EditField = nullptr;
  QLabel* StaticText3 = nullptr;
  QLabel* StaticText14 = nullptr;
  QLineEdit* EditField1 = nullptr;

  // The handlers, in the class's order.
  void Size_Slider_ValueChanged();
  void Canvas1_Paint(QPainter& g);
  void Canvas1_Open();
  void Size_EditField_TextChange();
  void Size_EditField_LostFocus();
  void buttons_Open(int index);
  void buttons_Action(int index);
  void StaticText14_Open();
  void EditField1_Open();

  // The smallest size offered, in MB.
  static constexpr double kMinimumMB = 32;

  // Why `name` cannot be a volume name of format `format` (both: the one
  // volume-name rule of names/VolumeName.h, 1 to 255 UTF-16 units, no
  // control character, no ":", not "." or ".."; 1 FAT besides: a label of 1
  // to 11 characters of the allowed set); "" when it can. A name may begin with "-": the commands
  // that take it never read it as an option.
  static QString NameProblem(qint32 format, const QString& name);

  // The item at `position` (from 1) of the Icons folder, its entries in
  // name order; nothing when there is no folder or no such item.
  static std::optional<QFileInfo> IconFolderItem(qint32 position);
  static qint32 IconFolderCount();

  // Tests see each dialog once it is shown (to answer it): SetOpenedHookForTesting.

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Confirm();
  void Cancel();
  void CloseHandling();
  bool closed_ = false;
  bool hooked_ = false;
};
