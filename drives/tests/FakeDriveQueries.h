// A made-up machine for the drive list's tests: its nodes, registry records,
// names, serials and volumes are whatever the test puts in, and every query
// is counted. Installed with Install(); the machine's own queries come back
// when the returned guard ends.
#pragma once

#include "platform/DriveQueries.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <stdexcept>
#include <memory>

class FakeDriveQueries : public platform::DriveQueries {
 public:
  QStringList nodes;                        // "/dev/disk1" ...
  QList<platform::MediaRecord> records;
  QMap<QString, QString> names;             // BSD name -> registry object name
  QMap<QString, QString> serials;           // model -> serial
  QList<platform::MountedVolume> volumes;
  QMap<QString, QString> encodings;         // BSD name -> disktool text
  QMap<QString, QString> labels;            // BSD name -> recorded file-system label
  QMap<QString, platform::VolumeUsage> usages;  // mount point -> usage
  QSet<QString> vanished;                   // nodes the node test no longer finds
  QString startup;                          // device of "/"
  int devices = 1;
  int mounts = 1;

  std::atomic<int> countQueries{0};
  std::atomic<int> nameQueries{0};

  // A medium with the usual registry keys; extra ones follow.
  void AddMedium(const QString& bsd, double size, const QString& content, const QString& objectName = QString(),
                 platform::MediaRecord extra = {});

  QStringList deviceNodes() override { return nodes; }
  bool failRecords = false;  // the registry query fails with an exception
  QList<platform::MediaRecord> mediaRecords() override {
    if (failRecords) throw std::runtime_error("registry query failed");
    return records;
  }
  QStringList mediaMatching(const QString& text) override;
  QString mediaName(const QString& bsd) override {
    ++nameQueries;
    return names.value(bsd.toLower());
  }
  QString mediaProperty(const QString& bsd, const QString& key) override;
  QString serialNumber(const QString& model) override { return serials.value(model); }
  QList<platform::MountedVolume> mountedVolumes() override { return volumes; }
  QString volumeEncoding(const QString& bsd) override { return encodings.value(bsd); }
  QString volumeLabel(const QString& bsd) override { return labels.value(bsd.toLower()); }
  bool journaled(const QString&) override { return false; }
  platform::VolumeUsage usage(const platform::MountedVolume& v) override { return usages.value(v.mountPoint); }
  bool nodeExists(const QString& bsd) override {
    return nodes.contains(QStringLiteral("/dev/") + bsd, Qt::CaseInsensitive) && !vanished.contains(bsd);
  }
  int arbitrationPid() override { return 0; }
  int deviceNodeCount() override {
    ++countQueries;
    return devices;
  }
  int mountCount() override {
    ++countQueries;
    return mounts;
  }
  QString deviceSignature() override { return signature; }
  QString signature;
  QString startupVolumeDevice() override { return startup; }
  QStringList unreadableDisks() override { return unreadable; }
  QStringList unreadable;
};

// Puts the fake in place for the guard's life.
class FakeDriveQueriesGuard {
 public:
  explicit FakeDriveQueriesGuard(std::shared_ptr<FakeDriveQueries> fake);
  ~FakeDriveQueriesGuard();
  FakeDriveQueriesGuard(const FakeDriveQueriesGuard&) = delete;
  FakeDriveQueriesGuard& operator=(const FakeDriveQueriesGuard&) = delete;
};
