// The mount queries of Mac OS X: the arbitration daemon through the drive
// queries' "ps", the system's own "mount" listing, and the slice nodes that
// "ls /dev/diskNs*" would print, read from /dev without a shell.
#include "platform/DriveQueries.h"
#include "platform/MountQueries.h"
#include "platform/darwin/CommandRunner.h"

#include <QDir>
#include <QStringList>

namespace platform {

namespace {

class DarwinMountQueries final : public MountQueries {
public:
    int arbitrationPid() override { return TheDriveQueries().arbitrationPid(); }

    QString mountListing() override { return ProcessCommandRunner().run({QStringLiteral("/sbin/mount")}); }

    QString sliceListing(const QString& wholeDisk) override
    {
        QDir dev(QStringLiteral("/dev"));
        const QStringList names = dev.entryList({wholeDisk + QStringLiteral("s*")}, QDir::System | QDir::Files,
                                                QDir::Name);
        QString listing;
        for (const QString& name : names)
            listing += QStringLiteral("/dev/") + name + QLatin1Char('\n');
        return listing;
    }

    MountCommandWords words() override
    {
        MountCommandWords w;
        w.disktool = QStringLiteral("disktool");
        w.disktoolMount = QStringLiteral("/usr/sbin/disktool");
        w.fsckHfs = QStringLiteral("fsck_hfs");
        w.volumesFolder = QStringLiteral("/Volumes/");
        w.hfsType = QStringLiteral("hfs");
        w.msdosType = QStringLiteral("msdos");
        w.diskutil = QStringLiteral("/usr/sbin/diskutil");
        w.journalOnMountedVolume = true;
        return w;
    }
};

} // namespace

std::shared_ptr<MountQueries> MachineMountQueries()
{
    return std::make_shared<DarwinMountQueries>();
}

} // namespace platform
