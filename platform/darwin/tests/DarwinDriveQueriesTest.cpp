// The Mac OS X drive queries, fed with transcripts of what ioreg, mount, df,
// ps, ls and diskutil print, through a runner that records every command.

#include "platform/darwin/DarwinDriveQueries.h"
#include "platform/darwin/IORegistryListing.h"
#include "platform/darwin/ShellText.h"
#include "ScriptedRunner.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

namespace platform {

std::shared_ptr<DriveQueries> MachineDriveQueries() { return nullptr; }

namespace {

QString Transcript(const char* name)
{
    QFile file(QStringLiteral(KORVANE_DARWIN_TRANSCRIPTS "/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

class DarwinQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        runner = std::make_shared<ScriptedRunner>();
        runner->answers.insert(QStringLiteral("ioreg -c IOMedia -w 0"), Transcript("ioreg-IOMedia.txt"));
        runner->answers.insert(QStringLiteral("ioreg -c ATADeviceNub -w 0"), Transcript("ioreg-ATADeviceNub.txt"));
        runner->answers.insert(QStringLiteral("ioreg -c AppleAHCIDiskDriver -w 0"),
                               Transcript("ioreg-AppleAHCIDiskDriver.txt"));
        runner->answers.insert(QStringLiteral("mount"), Transcript("mount.txt"));
        runner->answers.insert(QStringLiteral("/bin/sh -c ls /dev/disk*"), Transcript("ls-dev-disk.txt"));
        queries = std::make_unique<DarwinDriveQueries>(runner);
    }
    std::shared_ptr<ScriptedRunner> runner;
    std::unique_ptr<DarwinDriveQueries> queries;
};

TEST(ShellText, SplitsAtEveryKindOfLineEnd)
{
    EXPECT_EQ(ShellText::lines(QStringLiteral("a\rb\nc\r\nd")), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(ShellText::lines(QStringLiteral("a\r\r\n")), QStringList({"a", "", ""}));
    EXPECT_EQ(ShellText::lines(QString()), QStringList({""}));
}

TEST(ShellText, LeadingNumberIsLenient)
{
    EXPECT_EQ(ShellText::leadingNumber(QStringLiteral("  512 blocks")), 512);
    EXPECT_EQ(ShellText::leadingNumber(QStringLiteral("45%")), 45);
    EXPECT_EQ(ShellText::leadingNumber(QStringLiteral("-3.5x")), -3.5);
    EXPECT_EQ(ShellText::leadingNumber(QStringLiteral("none")), 0);
    EXPECT_EQ(ShellText::leadingNumber(QString()), 0);
}

TEST_F(DarwinQueries, OneRecordPerMediumWithUnquotedValues)
{
    const QList<MediaRecord> records = queries->mediaRecords();
    QStringList names;
    for (const MediaRecord& r : records)
        for (const auto& [k, v] : r)
            if (k == QLatin1String("BSD Name"))
                names.push_back(v);
    EXPECT_EQ(names, QStringList({"disk0", "disk0s1", "disk0s2", "disk1", "disk1s1", "disk1s2", "disk10"}));
    // disk0's record holds its own properties only, values without quotes.
    const MediaRecord& disk0 = records.front();
    QMap<QString, QString> map;
    for (const auto& [k, v] : disk0)
        map.insert(k, v);
    EXPECT_EQ(map.value("Content"), "GUID_partition_scheme");
    EXPECT_EQ(map.value("Size"), "250059350016");
    EXPECT_EQ(map.value("Content Hint"), "");
    EXPECT_EQ(map.value("IOMediaIcon"),
              "{IOBundleResourceFile=Internal.icns,CFBundleIdentifier=com.apple.iokit.IOStorageFamily}");
    EXPECT_FALSE(map.contains("Partition ID"));
}

TEST_F(DarwinQueries, NameComesFromTheMediumItselfNotANeighbour)
{
    // The header of disk0s1 stands a few lines above disk0s2's name: a
    // window of lines around the name would hold both.
    struct Case {
        const char* bsd;
        const char* name;
    } cases[] = {
        {"disk0", "FUJITSU MHZ2250BH FFS G1 Media"},
        {"disk0s1", "EFI System Partition@1"},
        {"disk0s2", "Macintosh HD@2"},
        {"DISK1S2", "untitled@2"},
        {"disk10", "Apple UDIF read-write Media"},
        {"disk2", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(queries->mediaName(QString::fromLatin1(c.bsd)), QString::fromLatin1(c.name)) << c.bsd;
}

TEST_F(DarwinQueries, PropertyOfOneMedium)
{
    struct Case {
        const char* bsd;
        const char* key;
        const char* value;
    } cases[] = {
        {"disk0", "Preferred Block Size", "512"},
        {"disk0", "Content", "GUID_partition_scheme"},
        {"disk1", "Content", "Apple_partition_scheme"},
        {"disk10", "Content", "GUID_partition_scheme"},
        {"disk1", "Size", "4009754624"},
        {"disk10", "Size", "104857600"},
        {"disk0s2", "content hint", "48465300-0000-11AA-AA11-00306543ECAC"},
        {"disk0s2", "IOMediaIcon", ""},
        {"disk7", "Size", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(queries->mediaProperty(QString::fromLatin1(c.bsd), QString::fromLatin1(c.key)),
                  QString::fromLatin1(c.value))
            << c.bsd << " " << c.key;
}

TEST_F(DarwinQueries, SerialFromTheDriveOfThatModel)
{
    EXPECT_EQ(queries->serialNumber(QStringLiteral("FUJITSU MHZ2250BH FFS G1")), "NW0BT7525A1V");
    EXPECT_EQ(queries->serialNumber(QStringLiteral("ST9160821AS")), "3LF0XXQ9");
    // Not on the ATA bus: the AHCI driver's serial number.
    EXPECT_EQ(queries->serialNumber(QStringLiteral("WDC WD3200BEVT-22ZCT0")), "WD-WXE708D41234");
    EXPECT_EQ(queries->serialNumber(QStringLiteral("No Such Drive")), "");
    EXPECT_EQ(queries->serialNumber(QString()), "");
}

TEST_F(DarwinQueries, ModelNamesNeverReachAShell)
{
    const QString hostile = QStringLiteral("Evil\"; touch /tmp/x; `id` $(id) $HOME");
    EXPECT_EQ(queries->serialNumber(hostile), "");
    ASSERT_EQ(runner->calls.size(), 2);
    EXPECT_EQ(runner->calls.at(0), QStringList({"ioreg", "-c", "ATADeviceNub", "-w", "0"}));
    EXPECT_EQ(runner->calls.at(1), QStringList({"ioreg", "-c", "AppleAHCIDiskDriver", "-w", "0"}));
}

TEST_F(DarwinQueries, DeviceNamesThatAreNotBsdNamesRunNothing)
{
    for (const char* name : {"-la", "disk1; rm -rf /", "../etc/passwd", "disk1s", ""}) {
        runner->calls.clear();
        EXPECT_FALSE(queries->nodeExists(QString::fromLatin1(name))) << name;
        EXPECT_FALSE(queries->journaled(QString::fromLatin1(name))) << name;
        EXPECT_EQ(queries->volumeEncoding(QString::fromLatin1(name)), "") << name;
        EXPECT_TRUE(runner->calls.isEmpty()) << name;
    }
}

TEST_F(DarwinQueries, MountedVolumes)
{
    const QList<MountedVolume> volumes = queries->mountedVolumes();
    ASSERT_EQ(volumes.size(), 3);
    EXPECT_EQ(volumes[0].bsdName, "disk0s2");
    EXPECT_EQ(volumes[0].mountPoint, "/");
    EXPECT_TRUE(volumes[0].writable);
    EXPECT_EQ(volumes[1].bsdName, "disk1s2");
    EXPECT_EQ(volumes[1].mountPoint, "/Volumes/USB Stick");
    EXPECT_EQ(volumes[1].displayName, "USB Stick");
    EXPECT_EQ(volumes[1].fileSystem, "hfs");
    EXPECT_EQ(volumes[2].mountPoint, "/Volumes/Old (Archive)");
    EXPECT_FALSE(volumes[2].writable);
    EXPECT_EQ(queries->startupVolumeDevice(), "disk0s2");
    ASSERT_TRUE(queries->findVolume(QStringLiteral("DISK1S2")).has_value());
    EXPECT_EQ(queries->findVolume(QStringLiteral("DISK1S2"))->displayName, "USB Stick");
    EXPECT_FALSE(queries->findVolume(QStringLiteral("disk1")).has_value());
    EXPECT_FALSE(queries->findVolume(QStringLiteral("disk1s3")).has_value());
}

TEST_F(DarwinQueries, DfReadInTheUnitItPrints)
{
    struct Case {
        QString output;
        bool valid;
        double used, available;
        const char* capacity;
    } cases[] = {
        {Transcript("df-512.txt"), true, 3600000.0 * 512, 4231424.0 * 512, "46%"},
        {QStringLiteral("Filesystem     1K-blocks  Used Available Use% Mounted on\n/dev/loop0p1       65536  8  2 1% /mnt\n"),
         true, 8.0 * 1024, 2.0 * 1024, "1%"},
        {QStringLiteral("Filesystem 1024-blocks Used Available Capacity Mounted on\r/dev/disk2s1 100 40 60 40% /Volumes/A\r"),
         true, 40.0 * 1024, 60.0 * 1024, "40%"},
        {QStringLiteral("Filesystem   512-blocks Used Available Capacity iused ifree %iused  Mounted on\r\n"
                        "/dev/disk3s1        8      8         2     80%    4    1   80%   /Volumes/B\r\n"),
         true, 8.0 * 512, 2.0 * 512, "80%"},
        {QStringLiteral("Filesystem Size Used Avail Capacity Mounted on\n/dev/disk2s1 1.0G 10M 990M 1% /x\n"), false, 0, 0, ""},
        {QStringLiteral("df: /Volumes/Gone: No such file or directory\n"), false, 0, 0, ""},
        {QString(), false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const VolumeUsage usage = DarwinDriveQueries::parseDf(c.output);
        EXPECT_EQ(usage.valid, c.valid) << c.output.toStdString();
        EXPECT_EQ(usage.usedBytes, c.used) << c.output.toStdString();
        EXPECT_EQ(usage.availableBytes, c.available) << c.output.toStdString();
        EXPECT_EQ(usage.capacity, QString::fromLatin1(c.capacity)) << c.output.toStdString();
    }
}

TEST_F(DarwinQueries, UsageRunsDfOnTheMountPointAsOneArgument)
{
    runner->answers.insert(QStringLiteral("df /Volumes/USB Stick"), Transcript("df-512.txt"));
    const auto volume = queries->findVolume(QStringLiteral("disk1s2"));
    ASSERT_TRUE(volume.has_value());
    runner->calls.clear();
    EXPECT_EQ(queries->usage(*volume).capacity, "46%");
    ASSERT_EQ(runner->calls.size(), 1);
    EXPECT_EQ(runner->calls.front(), QStringList({"df", "/Volumes/USB Stick"}));
}

TEST_F(DarwinQueries, ArbitrationDaemon)
{
    EXPECT_EQ(DarwinDriveQueries::parsePs(Transcript("ps.txt")), 21);
    EXPECT_EQ(DarwinDriveQueries::parsePs(QStringLiteral("USER PID\rme 412 0.0 grep diskarbitrationd\r")), 0);
    EXPECT_EQ(DarwinDriveQueries::parsePs(QString()), 0);
    runner->answers.insert(QStringLiteral("ps -auxww"), Transcript("ps.txt"));
    EXPECT_EQ(queries->arbitrationPid(), 21);
}

TEST_F(DarwinQueries, Journal)
{
    runner->answers.insert(QStringLiteral("diskutil info disk1s2"), Transcript("diskutil-info-journaled.txt"));
    runner->answers.insert(QStringLiteral("diskutil info disk0s2"), Transcript("diskutil-info-plain.txt"));
    EXPECT_TRUE(queries->journaled(QStringLiteral("disk1s2")));
    EXPECT_FALSE(queries->journaled(QStringLiteral("disk0s2")));
    EXPECT_FALSE(queries->journaled(QStringLiteral("disk3s1"))); // prints nothing
}

TEST_F(DarwinQueries, NodeTestLooksForTheComplaint)
{
    runner->answers.insert(QStringLiteral("ls /dev/disk1"), QStringLiteral("/dev/disk1\n"));
    runner->answers.insert(QStringLiteral("ls /dev/disk9"), QStringLiteral("ls: /dev/disk9: No such file or directory\n"));
    EXPECT_TRUE(queries->nodeExists(QStringLiteral("disk1")));
    EXPECT_FALSE(queries->nodeExists(QStringLiteral("disk9")));
}

TEST_F(DarwinQueries, WatcherCounts)
{
    // Eight nodes: one more field than "/dev/" occurrences. Mount lines are
    // counted at every kind of line end.
    EXPECT_EQ(queries->deviceNodeCount(), 9);
    EXPECT_EQ(queries->deviceNodes().size(), 8);
    EXPECT_EQ(queries->deviceNodes().at(6), "/dev/disk10");
    EXPECT_EQ(queries->mountCount(), 6);
    runner->answers.insert(QStringLiteral("mount"), QStringLiteral("a on / (hfs)\r\nb on /x (hfs)\r\n"));
    EXPECT_EQ(queries->mountCount(), 3);
    runner->answers.insert(QStringLiteral("mount"), QStringLiteral("a on / (hfs)\rb on /x (hfs)\rc on /y (hfs)"));
    EXPECT_EQ(queries->mountCount(), 3);
}

TEST(IORegistryListing, ReadsClassesAndLeafObjectsWithoutBars)
{
    const auto listing = IORegistryListing::parse(Transcript("ioreg-ATADeviceNub.txt"));
    const auto nubs = listing.ofClass(QStringLiteral("atadevicenub"));
    ASSERT_EQ(nubs.size(), 2);
    EXPECT_EQ(nubs[1].name, "ATADeviceNub@1");
    EXPECT_EQ(nubs[1].property(QStringLiteral("device model")), "ST9160821AS");
    EXPECT_EQ(nubs[0].property(QStringLiteral("device model")), "FUJITSU MHZ2250BH FFS G1");
    EXPECT_EQ(listing.findByBsdName(QStringLiteral("disk0")), nullptr);
}

} // namespace
} // namespace platform
