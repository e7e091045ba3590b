#pragma once
// The mount queries of Linux. The project's own disktool (with fsck_hfs
// beside it in commandFolder) does the arbitration service's work whenever
// it is run, so the service "runs" while that program is installed. The
// mount listing and the slice nodes come from the drive queries, under the
// system's names, in the form Mac OS X prints them.

#include "platform/DriveQueries.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"

#include <memory>

namespace platform {

class LinuxMountQueries final : public MountQueries {
public:
    // The folder where the project installs its Linux commands.
    static QString DefaultCommandFolder() { return CommandFolder(); }

    // drives: the drive queries to read (nullptr: the machine's, as installed
    // at the moment of each call); commandFolder ends in "/".
    explicit LinuxMountQueries(std::shared_ptr<DriveQueries> drives = nullptr,
                               QString commandFolder = DefaultCommandFolder());

    // This process's id while disktool is an executable file that only root
    // can change, else 0 (there is no daemon; callers only test the number
    // against 0).
    int arbitrationPid() override;
    QString mountListing() override;
    QString sliceListing(const QString& wholeDisk) override;
    MountCommandWords words() override;
    QString kernelNode(const QString& bsdName) override;

    // "/dev/disk7s1 on /media/Data (ext4, local)" and a line feed per volume.
    static QString ListingOf(const QList<MountedVolume>& volumes);

private:
    DriveQueries& drives();
    std::shared_ptr<DriveQueries> drives_;
    QString folder_;
};

} // namespace platform
