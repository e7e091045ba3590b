#pragma once
// The drive list's module: the one list of the machine's media, the build
// flag, the change watcher's two counts, and the drive queries that the drive
// list and other windows ask. The list, the flag and the counts belong to the
// GUI thread; the queries may be asked from any thread.

#include "core/gTypeValueArray.h"
#include "platform/DriveQueries.h"

#include <QString>

#include <optional>

// Every whole disk, partition and nested medium, keyed by BSD name.
extern gTypeValueArray gDrives;
extern bool gDriveBuildDriveListInProgress;
// Lines of the mount table at the watcher's last change; 0 forces a rebuild.
extern qint32 gDriveOldDriveCount;
// Device-node count at the watcher's last change.
extern qint32 gDriveOldDeviceCount;
// The devices' signature at the watcher's last change (DriveQueries).
extern QString gDriveOldDeviceSignature;

// The mounted volume of a BSD name (ignoring case), or none. Each query of
// this module also comes with the queries to ask (a build's snapshot); the
// plain form asks the machine's.
std::optional<platform::MountedVolume> gDrive_FindVolume(const QString& bsdName);
std::optional<platform::MountedVolume> gDrive_FindVolume(platform::DriveQueries& queries, const QString& bsdName);
// The name a user knows a volume by: its mounted volume's display name, or
// where it is not mounted the file system's own label as the system recorded
// it (Linux: udev); "" when neither is known.
QString gDrive_VolumeName(const QString& bsdName);
// Whether the volume's file system is journaled.
bool gDrive_CheckJournal(const QString& bsdName);
// The registry object name of a medium ("WDC WD3200 Media"), trimmed, or "".
QString gDrive_IORegName(const QString& bsdName);
QString gDrive_IORegName(platform::DriveQueries& queries, const QString& bsdName);
// One registry property of a medium, read afresh, without quotes, or "".
QString gDrive_IORegProperty(const QString& bsdName, const QString& key);
// Drops every record of gDrives whose device node has gone.
void gDrive_CleanDriveList();
// The serial number of a drive by its model name, or "".
QString gDrive_IORegSerial(const QString& model);
QString gDrive_IORegSerial(platform::DriveQueries& queries, const QString& model);
// The disk arbitration daemon's process id, 0 when it does not run.
qint32 gDrive_GetArbitrationPID();

// Names: "disk1" is a whole disk (2 pieces when split at "s"), "disk1s2" a
// partition (3), "disk1s2s1" a medium nested in a partition (4); a text that
// is no medium's name has 0. Both read names by the one grammar of
// tools/device (MediaName).
int gDrive_NamePieces(const QString& bsdName);
// "disk1" for disk1, disk1s2 and disk1s2s1.
QString gDrive_WholeDiskName(const QString& bsdName);
// The lenient number reading of command output: the leading number, else 0.
double gDrive_Val(const QString& text);
