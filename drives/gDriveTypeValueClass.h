#pragma once
// One whole disk, partition or nested medium of the drive list: a property
// bag named by its BSD name (disk1, disk1s2, disk1s2s1) whose facts are text
// properties: the registry's keys plus "IconImage", "IconImageMask",
// "DisplayName", "Mounted", "Drive Title", "Serial", "Optical", "Used",
// "Available", "Percentage". It paints itself as a banner (DrawData) and as
// a row of the main window's list (DrawDataSmall).

#include "core/gTypeValueClass.h"
#include "platform/DriveQueries.h"

#include <QPainter>

#include <memory>

class gDriveTypeValueClass : public gTypeValueClass {
 public:
  // The BSD name with blanks at both ends removed; the mounted volume's facts
  // when one has that name, else only "Mounted" = "false".
  explicit gDriveTypeValueClass(const QString& bsdName);
  // The same, asking those queries (a build's snapshot) for the volume.
  gDriveTypeValueClass(const QString& bsdName, platform::DriveQueries& queries);
  // A copy of another record's name and properties (no query runs).
  static std::shared_ptr<gDriveTypeValueClass> CopyOf(const gTypeValueClass& other);

  // The banner: 64-pixel icon and up to five lines of text.
  void DrawData(QPainter& g);
  // The icon alone, scaled into the rectangle.
  void DrawIcon(int x, int y, int width, int height, QPainter& g);
  // A volume row of a tree of drives and volumes.
  void DrawDataSmallVolume(QPainter& g, bool last);
  // A drive row at the top of such a tree.
  void DrawDataSmallDrive(QPainter& g, bool withVolumes);
  // Refreshes the volume facts from the mounted volume.
  void UpdateVolumeData();
  // One row of the main window's drive list.
  void DrawDataSmall(QPainter& g);

  // Writes the facts of a mounted volume: icon pair, "DisplayName" and
  // "Mounted" = "true".
  void SetVolumeFacts(const platform::MountedVolume& volume);
  // Writes "Used", "Available" and "Percentage" from df's answer.
  void SetUsage(const platform::VolumeUsage& usage);

  bool IsWholeDisk() const;
  // A medium nested inside a partition (diskNsMsK).
  bool IsNested() const;

 private:
  gDriveTypeValueClass() = default;
};

using gDriveTypeValueClassRef = std::shared_ptr<gDriveTypeValueClass>;

// The drive record that the list holds under that name, or nullptr also when
// the record found is not a drive record.
gDriveTypeValueClassRef gDrive_GetDriveRecord(const QString& bsdName);
