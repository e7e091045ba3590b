#pragma once
// The drive discovery worker: builds the drive list from the system's device
// nodes, registry records and mounted volumes on a thread of its own, so the
// main window stays responsive while the system's tools run.
//
// Run() (GUI thread) sets gDriveBuildDriveListInProgress, raises Start and
// hands the worker a copy of gDrives. The worker runs the phases on that copy
// and reports GotQuantity and GotDevice through queued signals; when it ends,
// its list is merged into gDrives on the GUI thread, and Complete follows.
// gDrives and every widget are touched on the GUI thread only.

#include "core/gTypeValueArray.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

class gDriveBuildDriveListClass : public QObject {
  Q_OBJECT
 public:
  explicit gDriveBuildDriveListClass(QObject* parent = nullptr);
  ~gDriveBuildDriveListClass() override;

  // The build's options, set before Run().
  bool devonly = false;        // whole disks only; no volume facts or node test
  bool nosmart = false;        // stored, not read
  QString mediatype;           // keep only disks the registry lists with this text
  bool allowcd = false;        // keep optical media
  bool volumeonly = false;     // partitions and nested media whose content is Apple_HFS
  bool hidedevvolnames = false;   // stored, not read
  double maxsize = 0;          // bytes; above it a medium goes (0: no bound)
  double minsize = 0;          // bytes; below it a medium goes (0: below 524288)
  bool allowCDsubvolumes = false; // stored, not read

  // Starts a build; does nothing (no event) while one runs.
  void Run();
  // Whether this object's worker thread is still running.
  bool IsRunning() const;

  // What the build's end shows when the list is empty (the no-devices
  // message); tests put their own in place.
  std::function<void()> NoDevicesMessage;

  // The phases on a list of their own, on the calling thread; the progress
  // callbacks receive what the signals carry. Used by the worker and by tests.
  struct Options {
    bool devonly = false;
    QString mediatype;
    bool allowcd = false;
    bool volumeonly = false;
    double maxsize = 0;
    double minsize = 0;
  };
  struct Progress {
    std::function<void(qint32)> gotQuantity;
    std::function<void(qint32)> gotDevice;
    std::function<bool()> cancelled;
  };
  static void Build(gTypeValueArray& drives, const Options& options, const Progress& progress);

 signals:
  void GotQuantity(qint32 count);
  void GotDevice(qint32 step);
  void Complete();
  void Start();

 private:
  void Finish(std::shared_ptr<gTypeValueArray> result, bool ok);
  Options CurrentOptions() const;

  std::unique_ptr<QThread> thread_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};
