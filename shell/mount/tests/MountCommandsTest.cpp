// The command lines of the unmount and mount windows and the readings of the
// mount listing, row by row, for an ordinary user and for root.

#include "platform/linux/LinuxMountQueries.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountShells.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUserSudo = QStringLiteral("sudo ");
const QString kUserKill = QStringLiteral(" ; sudo -k ; exit");
const QString kRootSudo;
const QString kRootKill = QStringLiteral(" ; exit");

struct NameCase {
    const char* name;
    bool device;
    bool whole;
};

class DeviceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNames, PatternDecides)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(gDriveMountCommands::IsDeviceName(QString::fromUtf8(c.name)), c.device) << c.name;
    if (c.device) {
        EXPECT_EQ(gDriveMountCommands::IsWholeDisk(QString::fromUtf8(c.name)), c.whole) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceNames,
                         ::testing::Values(NameCase{"disk2", true, true}, NameCase{"disk0", true, true},
                                           NameCase{"disk2s3", true, false}, NameCase{"disk2s1s2", true, false},
                                           NameCase{"disk10s10", true, false}, NameCase{"", false, false},
                                           NameCase{"disk", false, false}, NameCase{"disk2s", false, false},
                                           NameCase{"disks1", false, false}, NameCase{"/dev/disk2", false, false},
                                           NameCase{"rdisk2", false, false}, NameCase{"Disk2", false, false},
                                           NameCase{"disk2 ", false, false}, NameCase{"disk2;reboot", false, false},
                                           NameCase{"disk2s1\n", false, false}, NameCase{"disk2$(id)", false, false},
                                           NameCase{"disk2s1 disk3", false, false},
                                           NameCase{"disk2\xef\xbc\x93", false, false}));

TEST(DeviceNames, OverlongNameRefused)
{
    EXPECT_FALSE(gDriveMountCommands::IsDeviceName(QStringLiteral("disk") + QString(70, QLatin1Char('1'))));
}

struct LineCase {
    const char* what;
    const char* disk;
    bool arbitration;
    const char* slices;
    bool root;
    const char* expected;
};

class UnmountLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(UnmountLines, AsTheTableSays)
{
    const LineCase& c = GetParam();
    const QString line = gDriveMountCommands::UnmountLine(QString::fromUtf8(c.disk), c.arbitration,
                                                          QString::fromUtf8(c.slices), c.root ? kRootSudo : kUserSudo,
                                                          c.root ? kRootKill : kUserKill);
    EXPECT_EQ(line.toStdString(), std::string(c.expected)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnmountLines,
    ::testing::Values(
        LineCase{"whole disk, three slices", "disk2", true, "/dev/disk2s1\n/dev/disk2s2\n/dev/disk2s3\n", false,
                 "sudo disktool -p disk2s3 ; sudo disktool -p disk2s2 ; sudo disktool -p disk2s1 ; "
                 "sudo disktool -u disk2 ; sudo -k ; exit"},
        LineCase{"whole disk, three slices, root", "disk2", true, "/dev/disk2s1 /dev/disk2s2\t/dev/disk2s3", true,
                 "disktool -p disk2s3 ; disktool -p disk2s2 ; disktool -p disk2s1 ; disktool -u disk2 ; exit"},
        LineCase{"whole disk, listing without /dev/", "disk5", true, "ls: /dev/disk5s*: No such file or directory",
                 false, "sudo disktool -u disk5 ; sudo -k ; exit"},
        LineCase{"whole disk, empty listing", "disk5", true, "", true, "disktool -u disk5 ; exit"},
        LineCase{"partition", "disk2s3", true, "", false, "sudo disktool -p disk2s3 ; sudo -k ; exit"},
        LineCase{"partition, root", "disk2s3", true, "", true, "disktool -p disk2s3 ; exit"},
        LineCase{"nested slice is not a whole disk", "disk2s1s2", true, "/dev/disk9s1", false,
                 "sudo disktool -p disk2s1s2 ; sudo -k ; exit"},
        LineCase{"no daemon", "disk2s3", false, "", false, "sudo umount /dev/disk2s3"},
        LineCase{"no daemon, root", "disk2s3", false, "", true, "umount /dev/disk2s3"},
        LineCase{"no daemon, whole disk", "disk2", false, "/dev/disk2s1", false, "sudo umount /dev/disk2"},
        LineCase{"disk1 beside disk10: only its own slices", "disk1", true, "/dev/disk1s1\n/dev/disk10s2\n", false,
                 "sudo disktool -p disk1s1 ; sudo disktool -u disk1 ; sudo -k ; exit"},
        LineCase{"listed slices that are no device names are left out", "disk2", true,
                 "/dev/disk2s1\n/dev/disk2s2;rm -rf ~\n/dev/disk2s3 x\n", false,
                 "sudo disktool -p disk2s1 ; sudo disktool -u disk2 ; sudo -k ; exit"},
        LineCase{"nested slices in the listing", "disk2", true, "/dev/disk2s1\n/dev/disk2s1s1\n", true,
                 "disktool -p disk2s1s1 ; disktool -p disk2s1 ; disktool -u disk2 ; exit"},
        LineCase{"refused name", "disk2;reboot", true, "", false, ""},
        LineCase{"refused name without daemon", "../etc", false, "", false, ""}));

TEST(MountLines, AsTheListSays)
{
    const gDriveCommandWords mac;
    struct Row {
        const char* disk;
        bool arbitration;
        bool root;
        const char* expected;
    } rows[] = {
        {"disk2s3", true, false, "sudo /usr/sbin/disktool -m disk2s3 ; sudo -k ; exit"},
        {"disk2s3", true, true, "/usr/sbin/disktool -m disk2s3 ; exit"},
        {"disk2s3", false, false,
         "mkdir /Volumes/disk2s3 ; sudo mount -t hfs /dev/disk2s3 /Volumes/disk2s3 || "
         "sudo mount -t msdos /dev/disk2s3 /Volumes/disk2s3 || sudo mount /dev/disk2s3 /Volumes/disk2s3 ; "
         "sudo -k ; exit"},
        {"disk2s3", false, true,
         "mkdir /Volumes/disk2s3 ; mount -t hfs /dev/disk2s3 /Volumes/disk2s3 || "
         "mount -t msdos /dev/disk2s3 /Volumes/disk2s3 || mount /dev/disk2s3 /Volumes/disk2s3 ; exit"},
        {"disk2", true, false, "sudo /usr/sbin/disktool -m disk2 ; sudo -k ; exit"},
        {"disk2s3 ; reboot", true, true, ""},
        {"disk2s3|x", false, true, ""},
    };
    for (const Row& r : rows) {
        const QString line = gDriveMountCommands::MountLine(QString::fromUtf8(r.disk), r.arbitration,
                                                            r.root ? kRootSudo : kUserSudo,
                                                            r.root ? kRootKill : kUserKill, mac);
        EXPECT_EQ(line.toStdString(), std::string(r.expected)) << r.disk << " root " << r.root;
    }
    EXPECT_EQ(gDriveMountCommands::RepairMountLine(QStringLiteral("disk2s3"), kUserSudo, kUserKill).toStdString(),
              "sudo fsck_hfs -p /dev/rdisk2s3 ; sudo disktool -m disk2s3 ; sudo -k ; exit");
    EXPECT_EQ(gDriveMountCommands::RepairMountLine(QStringLiteral("disk2s3"), kRootSudo, kRootKill).toStdString(),
              "fsck_hfs -p /dev/rdisk2s3 ; disktool -m disk2s3 ; exit");
    EXPECT_TRUE(gDriveMountCommands::RepairMountLine(QStringLiteral("disk2s3`id`"), kRootSudo, kRootKill).isEmpty());
}

TEST(MountLines, LinuxWordsArePathsOfTheProjectsCommands)
{
    platform::LinuxMountQueries linux(nullptr, QStringLiteral("/opt/k/sbin"));
    const gDriveCommandWords words = gDriveMountShells::Words(linux.words());
    EXPECT_EQ(gDriveMountCommands::UnmountLine(QStringLiteral("disk7s1"), true, {}, kRootSudo, kRootKill, words)
                  .toStdString(),
              "/opt/k/sbin/disktool -p disk7s1 ; exit");
    EXPECT_EQ(gDriveMountCommands::RepairMountLine(QStringLiteral("disk7s1"), kUserSudo, kUserKill, words)
                  .toStdString(),
              "sudo /opt/k/sbin/fsck_hfs -p /dev/rdisk7s1 ; sudo /opt/k/sbin/disktool -m disk7s1 ; sudo -k ; exit");
}

// Without the project's disktool installed as root's, the Linux lines name
// the kernel's nodes, never "/dev/diskN" (which Linux does not have), make
// and remove their folder as root, and a medium without a node gets no line.
TEST(MountLines, LinuxLinesWithoutDisktoolNameKernelNodesAndLeaveNoFolder)
{
    platform::LinuxMountQueries linux(nullptr, QStringLiteral("/opt/k/sbin"));
    const gDriveCommandWords words = gDriveMountShells::Words(linux.words());
    ASSERT_TRUE(words.kernelNodes);
    const QString node = QStringLiteral("/dev/loop3p1");
    const struct {
        const char* what;
        QString line;
        const char* expected;
    } rows[] = {
        {"unmount a partition",
         gDriveMountCommands::UnmountLine(QStringLiteral("disk7s1"), false, {}, kUserSudo, kUserKill, words, {node}),
         "sudo umount /dev/loop3p1 ; sudo -k ; exit"},
        {"unmount a disk's mounted partitions",
         gDriveMountCommands::UnmountLine(QStringLiteral("disk7"), false, {}, kRootSudo, kRootKill, words,
                                          {QStringLiteral("/dev/loop3p2"), node}),
         "umount /dev/loop3p2 ; umount /dev/loop3p1 ; exit"},
        {"nothing mounted",
         gDriveMountCommands::UnmountLine(QStringLiteral("disk7"), false, {}, kUserSudo, kUserKill, words, {}),
         "true ; sudo -k ; exit"},
        {"a mounted medium without a node",
         gDriveMountCommands::UnmountLine(QStringLiteral("disk7"), false, {}, kUserSudo, kUserKill, words, {QString()}),
         ""},
        {"a node that is no node path",
         gDriveMountCommands::UnmountLine(QStringLiteral("disk7s1"), false, {}, kUserSudo, kUserKill, words,
                                          {QStringLiteral("/dev/loop3p1;reboot")}),
         ""},
        {"mount",
         gDriveMountCommands::MountLine(QStringLiteral("disk7s1"), false, kUserSudo, kUserKill, words, node),
         "sudo mkdir /media/disk7s1 ; sudo mount -t hfsplus /dev/loop3p1 /media/disk7s1 || "
         "sudo mount -t vfat /dev/loop3p1 /media/disk7s1 || sudo mount /dev/loop3p1 /media/disk7s1 || "
         "sudo rmdir /media/disk7s1 ; sudo -k ; exit"},
        {"mount without a node", gDriveMountCommands::MountLine(QStringLiteral("disk7s1"), false, kUserSudo, kUserKill, words),
         ""},
        {"repair and mount",
         gDriveMountCommands::RepairMountLine(QStringLiteral("disk7s1"), kRootSudo, kRootKill, words, false, node),
         "/opt/k/sbin/fsck_hfs -p /dev/loop3p1 ; mkdir /media/disk7s1 ; mount -t hfsplus /dev/loop3p1 /media/disk7s1 || "
         "mount -t vfat /dev/loop3p1 /media/disk7s1 || mount /dev/loop3p1 /media/disk7s1 || rmdir /media/disk7s1 ; exit"},
        {"repair without a node",
         gDriveMountCommands::RepairMountLine(QStringLiteral("disk7s1"), kRootSudo, kRootKill, words, false, QString()),
         ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.line.toStdString(), std::string(r.expected)) << r.what;
        EXPECT_FALSE(r.line.contains(QLatin1String("/dev/disk"))) << r.what;
    }
    // The media a listing shows mounted, for the nodes to look up.
    EXPECT_EQ(gDriveMountCommands::MountedMedia(QStringLiteral("/dev/disk0s2 on / (ext4, local)\n"
                                                               "/dev/disk7s2 on /media/B (vfat, local)\n"
                                                               "/dev/disk70s1 on /media/C (vfat, local)\n"
                                                               "/dev/disk7s1 on /media/A\\012x (hfsplus, local)\n"),
                                                QStringLiteral("disk7")),
              QStringList({QStringLiteral("disk7s2"), QStringLiteral("disk7s1")}));
    // A system name the kernel has no disk for has no node.
    EXPECT_EQ(linux.kernelNode(QStringLiteral("disk999999")), QString());
    EXPECT_EQ(linux.kernelNode(QStringLiteral("/dev/sda")), QString());
}

TEST(MountLines, WordsThatCouldChangeALineAreRefusedAsAWhole)
{
    platform::MountCommandWords w{QStringLiteral("/opt/my tools/disktool"), QStringLiteral("/usr/sbin/disktool"),
                                  QStringLiteral("fsck_hfs"), QStringLiteral("/Volumes/"), QStringLiteral("hfs"),
                                  QStringLiteral("msdos")};
    EXPECT_TRUE(gDriveMountShells::Words(w).disktool.isEmpty());
    EXPECT_TRUE(gDriveMountShells::Words(w).volumesFolder.isEmpty());
    w.disktool = QStringLiteral("disktool");
    EXPECT_EQ(gDriveMountShells::Words(w).disktool, QStringLiteral("disktool"));
    w.fsckHfs = QStringLiteral("fsck_hfs;id");
    EXPECT_TRUE(gDriveMountShells::Words(w).disktool.isEmpty());
}

struct ListingCase {
    const char* what;
    const char* listing;
    const char* disk;
    bool named;  // the unmount poll: a first field names the device or a slice
};

class UnmountPoll : public ::testing::TestWithParam<ListingCase> {};

TEST_P(UnmountPoll, FirstFieldsDecide)
{
    const ListingCase& c = GetParam();
    EXPECT_EQ(gDriveMountCommands::ListingNamesDevice(QString::fromUtf8(c.listing), QString::fromUtf8(c.disk)),
              c.named)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnmountPoll,
    ::testing::Values(
        ListingCase{"nothing mounted", "", "disk2", false},
        ListingCase{"the partition", "/dev/disk2s3 on /Volumes/Data (hfs, local)\n", "disk2s3", true},
        ListingCase{"a slice of the whole disk", "/dev/disk2s3 on /Volumes/Data (hfs, local)\n", "disk2", true},
        ListingCase{"a nested slice of the partition", "/dev/disk2s1s2 on /Volumes/In (hfs)\n", "disk2s1", true},
        ListingCase{"disk1 against disk10", "/dev/disk10s2 on /Volumes/Ten (hfs, local)\n", "disk1", false},
        ListingCase{"disk2s1 against disk2s10", "/dev/disk2s10 on /Volumes/Ten (hfs, local)\n", "disk2s1", false},
        ListingCase{"second line of a line-feed listing",
                    "/dev/disk0s2 on / (hfs, local, journaled)\n/dev/disk5s1 on /Volumes/Stick (msdos, local)\n",
                    "disk5", true},
        ListingCase{"second line of a carriage-return listing",
                    "/dev/disk0s2 on / (hfs, local)\r/dev/disk5s1 on /Volumes/Stick (msdos, local)\r", "disk5s1",
                    true},
        ListingCase{"the name only in a mount point", "/dev/disk0s2 on /Volumes/dev/disk5s1 (hfs)\n", "disk5s1",
                    false},
        ListingCase{"a device that is not a node", "devfs on /dev (devfs, local)\nmap -hosts on /net\n", "disk2",
                    false},
        ListingCase{"disk1 and disk10 both mounted", "/dev/disk10s2 on /A (hfs)\n/dev/disk1s2 on /B (hfs)\n", "disk1",
                    true},
        ListingCase{"the name at the end of a line", "/dev/disk4\n", "disk4", true}));

TEST(MountChecks, FirstAndSecondCheck)
{
    const QString listing = QStringLiteral("/dev/disk0s2 on / (hfs, local)\n/dev/disk2s10 on /Volumes/Ten (hfs)\n");
    EXPECT_FALSE(gDriveMountCommands::ListingShowsDevice(listing, QStringLiteral("disk2s1")));
    EXPECT_TRUE(gDriveMountCommands::ListingShowsDevice(listing, QStringLiteral("disk2s10")));
    EXPECT_TRUE(gDriveMountCommands::ListingShowsDevice(listing, QStringLiteral("disk2")));
    EXPECT_FALSE(gDriveMountCommands::ListingShowsDeviceExactly(listing, QStringLiteral("disk2s1")));
    EXPECT_TRUE(gDriveMountCommands::ListingShowsDeviceExactly(listing, QStringLiteral("disk2s10")));
    // The listing names slices, never the whole disk followed by a blank.
    EXPECT_FALSE(gDriveMountCommands::ListingShowsDeviceExactly(listing, QStringLiteral("disk2")));
    EXPECT_FALSE(gDriveMountCommands::ListingShowsDevice(QString(), QStringLiteral("disk2")));
}

// A machine whose drive queries give fixed nodes and volumes.
class FixedDrives final : public platform::DriveQueries {
public:
    QStringList nodes;
    QList<platform::MountedVolume> volumes;
    QStringList deviceNodes() override { return nodes; }
    QList<platform::MediaRecord> mediaRecords() override { return {}; }
    QStringList mediaMatching(const QString&) override { return {}; }
    QString mediaName(const QString&) override { return {}; }
    QString mediaProperty(const QString&, const QString&) override { return {}; }
    QString serialNumber(const QString&) override { return {}; }
    QList<platform::MountedVolume> mountedVolumes() override { return volumes; }
    QString volumeEncoding(const QString&) override { return {}; }
    bool journaled(const QString&) override { return false; }
    platform::VolumeUsage usage(const platform::MountedVolume&) override { return {}; }
    bool nodeExists(const QString&) override { return false; }
    int arbitrationPid() override { return 0; }
    int deviceNodeCount() override { return 0; }
    int mountCount() override { return 0; }
};

TEST(LinuxMountQueries, ListingAndSlicesInTheSystemsNames)
{
    auto drives = std::make_shared<FixedDrives>();
    drives->nodes = {QStringLiteral("/dev/disk7"), QStringLiteral("/dev/disk7s1"), QStringLiteral("/dev/disk7s10"),
                     QStringLiteral("/dev/disk7s2"), QStringLiteral("/dev/disk70"), QStringLiteral("/dev/disk70s1"),
                     QStringLiteral("/dev/disk9s1")};
    drives->volumes = {{QStringLiteral("disk9s1"), QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("ext4"), true},
                       {QStringLiteral("disk7s2"), QStringLiteral("/media/Data HD"), QStringLiteral("Data HD"),
                        QStringLiteral("vfat"), false}};
    platform::LinuxMountQueries queries(drives, QStringLiteral("/nonexistent/"));
    EXPECT_EQ(queries.mountListing().toStdString(),
              "/dev/disk9s1 on / (ext4, local)\n/dev/disk7s2 on /media/Data HD (vfat, local, read-only)\n");
    EXPECT_TRUE(gDriveMountCommands::ListingNamesDevice(queries.mountListing(), QStringLiteral("disk7")));
    EXPECT_FALSE(gDriveMountCommands::ListingNamesDevice(queries.mountListing(), QStringLiteral("disk7s1")));
    // As the shell's glob would list them: disk70's slices are not disk7's.
    EXPECT_EQ(queries.sliceListing(QStringLiteral("disk7")).toStdString(),
              "/dev/disk7s1\n/dev/disk7s10\n/dev/disk7s2\n");
    EXPECT_EQ(queries.sliceListing(QStringLiteral("disk8")), QString());
    EXPECT_EQ(gDriveMountCommands::UnmountLine(QStringLiteral("disk7"), true, queries.sliceListing(QStringLiteral("disk7")),
                                               kRootSudo, kRootKill)
                  .toStdString(),
              "disktool -p disk7s2 ; disktool -p disk7s10 ; disktool -p disk7s1 ; disktool -u disk7 ; exit");
    EXPECT_EQ(queries.arbitrationPid(), 0) << "no disktool in that folder";
}

TEST(LinuxMountQueries, OnlyADisktoolThatOnlyRootCanChangeCounts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tool = dir.filePath(QStringLiteral("disktool"));
    {
        QFile f(tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
    }
    platform::LinuxMountQueries queries(std::make_shared<FixedDrives>(), dir.path());
    ::chmod(tool.toLocal8Bit().constData(), 0644);
    EXPECT_EQ(queries.arbitrationPid(), 0) << "not executable";
    ::chmod(tool.toLocal8Bit().constData(), 0777);
    EXPECT_EQ(queries.arbitrationPid(), 0) << "anyone may change it";
    ::chmod(tool.toLocal8Bit().constData(), 0755);
    if (::geteuid() == 0)
        EXPECT_NE(queries.arbitrationPid(), 0);
    else
        EXPECT_EQ(queries.arbitrationPid(), 0) << "not owned by root";
    EXPECT_EQ(queries.words().disktool, dir.path() + QStringLiteral("/disktool"));
}

} // namespace
