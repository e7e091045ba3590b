#pragma once
// The main window: lists the machine's whole disks that carry an Apple
// partition map or a GUID partition map (never the disk that holds the
// startup volume), shows the chosen disk's banner, and offers Show Help,
// Rescan and Repartition. It owns the discovery worker and the change
// watcher; it never starts a build itself: Rescan sets gDriveOldDriveCount
// to 0 and the watcher's next tick rebuilds the list.

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>

#include <functional>
#include <memory>

class gCanvasButton;
class gDriveArbiter;
class gDriveBuildDriveListClass;
class gCanvas;
class gFormLayout;
class ListBox1;
class QGroupBox;
class QMenu;

class Window1 : public QMainWindow {
  Q_OBJECT
 public:
  // The open main window, created when there is none.
  static Window1* Accessor();

  explicit Window1(QWidget* parent = nullptr);
  ~Window1() override;

  // Refills the list from gDrives.
  void UpdateData();
  // Sets up the picture button of that index (0 to 2).
  void InitialiseButton(int index);
  // Opens the repartition window for the selected row, if any.
  void OpenSelected();
  // Rescan: the watcher's next tick rebuilds the list.
  void Rescan();

  // How a disk is opened for repartitioning: the repartition window's
  // constructor, which returns when the window has closed.
  static std::function<void(const QString& bsdName)>& RepartitionWindowHook();
  // How a volume is opened for checking: the verify and repair window in a
  // user run with the mode (0 Verify, 1 Repair) chosen in its menu. Empty
  // until that window is wired in; the Volume menu's items then do nothing.
  static std::function<void(const QString& volume, int mode)>& CheckWindowHook();
  // The HFS+ volumes of the selected disk (their BSD names, in list order).
  QStringList SelectedVolumes() const;
  // Opens the verify and repair window for one of them.
  void OpenCheck(const QString& volume, int mode);
  // How a volume is opened for defragmenting: the defragment window's
  // constructor, which returns when the window has closed; empty until that
  // window is wired in (Volume > Defragment then does nothing).
  static std::function<void(const QString& volume)>& DefragmentWindowHook();
  // Volume > Defragment: the defragment window for one of the selected
  // disk's HFS+ volumes (any other name opens nothing).
  void DefragmentVolume(const QString& volume);

  // What the drive list's end shows when no device is left.
  static std::function<void()>& NoDevicesHook();

  // The controls, by their names.
  ListBox1* ListBox1_ = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  gCanvas* drivedetails = nullptr;
  gCanvas* appicon = nullptr;
  QLabel* Rollover[2] = {nullptr, nullptr};
  QProgressBar* ProgressBar1 = nullptr;
  gCanvasButton* buttons[3] = {nullptr, nullptr, nullptr};
  QLabel* caption[3] = {nullptr, nullptr, nullptr};
  gDriveBuildDriveListClass* gDriveBuildDriveListClass1 = nullptr;
  gDriveArbiter* DriveArbiter = nullptr;
  int list2ind = -1;
  // Volume > Verify, Repair and Defragment, one item per volume of the disk.
  QMenu* VolumeMenu = nullptr;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Activate();
  // The first show: the list's first build.
  void FirstShown();
  // The key table; true when the key did something.
  bool KeyDown(QKeyEvent* event);
  void buttons_Action(int index);
  void drivedetails_Paint(QPainter& g);
  void CentreIcon();
  void ShowSearching();
  void SetProgressValue(int value);

  std::unique_ptr<gFormLayout> layout_;
  bool shown_ = false;
};
