// The Linux drive queries on a made-up machine: a virtual disk holding "/",
// a loop device with a GUID map (one partition the kernel knows of, one it
// does not), an unreadable disk and an empty loop device.

#include "TestSupport.h"

#include "platform/linux/LinuxDriveQueries.h"
#include "platform/linux/LinuxMountQueries.h"
#include "platform/linux/MountInfo.h"

#include <QMap>

#include <gtest/gtest.h>

#include <QFileInfo>

#include "platform/linux/UdevDatabase.h"

#include <map>
#include <thread>

#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text << "\n";
}

class LinuxMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = dir / "sys";
    dev = dir / "dev";
    proc = dir / "proc";
    disk("vda", "9", 1048576, "254:0");
    put(sys + "/block/vda/device/model", "Virtual Disk");
    put(sys + "/block/vda/device/serial", " VD-0001 ");
    disk("loop3", "14", 131072, "7:3");  // 64 MiB
    fs::create_directories(sys + "/block/loop3/loop");
    put(sys + "/block/loop3/loop/backing_file", "/tmp/demo.img");
    partition("loop3", "loop3p1", 1, 2048, 81920, "259:0");
    partition("loop3", "loop3p7", 7, 100000, 2048, "259:1");  // not in the map
    disk("sdb", "20", 4096, "8:16");
    put(sys + "/block/sdb/removable", "1");
    put(sys + "/block/sdb/ro", "1");
    disk("loop4", "15", 0, "7:4");  // no medium
    for (const char* node : {"vda", "loop3", "loop3p1", "loop3p7", "sdb", "loop4"}) put(dev + "/" + node, "");
    mountinfo = proc + "/self/mountinfo";
    put(mountinfo,
        "22 1 0:21 / /proc rw,relatime - proc proc rw\n"
        "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 1 259:0 / /media/Demo\\040HD ro,relatime - hfsplus /dev/loop3p1 ro\n"
        "41 1 8:16 / /media/stick rw - vfat /dev/sdb rw");
  }
  void disk(const std::string& name, const std::string& seq, std::uint64_t sectors, const std::string& number) {
    const std::string base = sys + "/block/" + name;
    put(base + "/diskseq", seq);
    put(base + "/size", std::to_string(sectors));
    put(base + "/dev", number);
    put(base + "/ro", "0");
    put(base + "/removable", "0");
    put(base + "/queue/logical_block_size", "512");
  }
  void partition(const std::string& diskName, const std::string& name, int number, std::uint64_t start,
                 std::uint64_t sectors, const std::string& devNumber) {
    const std::string base = sys + "/block/" + diskName + "/" + name;
    put(base + "/partition", std::to_string(number));
    put(base + "/start", std::to_string(start));
    put(base + "/size", std::to_string(sectors));
    put(base + "/dev", devNumber);
  }
  LinuxDriveQueries Queries() {
    return LinuxDriveQueries(korvane::device::SystemDisks(sys, dev, proc), QString::fromStdString(mountinfo),
                             [this](const korvane::device::WholeDiskInfo& d) -> std::optional<DiskMap> {
                               ++mapReads;
                               if (std::this_thread::get_id() == guiThread) ++mapReadsOnGuiThread;
                               if (d.kernelName != "loop3") return std::nullopt;
                               DiskMap map;
                               map.scheme = QStringLiteral("GUID_partition_scheme");
                               map.entries = {{1, QStringLiteral("48465300-0000-11AA-AA11-00306543ECAC"),
                                               QStringLiteral("Demo HD"), 2048, 81920},
                                              {2, QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"),
                                               QString(), 90000, 4096}};
                               return map;
                             });
  }
  // The test's own thread plays the GUI thread; the machine's udev records
  // play no part.
  void PlayGuiThread(LinuxDriveQueries& q) {
    guiThread = std::this_thread::get_id();
    q.onGuiThread = [this] { return std::this_thread::get_id() == guiThread; };
    q.recordedMapReader = nullptr;
  }
  QMap<QString, QString> Record(LinuxDriveQueries& q, const QString& bsd) {
    QMap<QString, QString> out;
    for (const MediaRecord& r : q.mediaRecords()) {
      QMap<QString, QString> m;
      for (const auto& [k, v] : r) m.insert(k, v);
      if (m.value(QStringLiteral("BSD Name")) == bsd) return m;
    }
    return out;
  }

  korvane::device::testing::ScratchDir dir;
  std::string sys, dev, proc, mountinfo;
  int mapReads = 0;
  int mapReadsOnGuiThread = 0;
  std::thread::id guiThread;  // none until a test names one
};

TEST_F(LinuxMachine, NodesOfDisksWithAMediumAndTheirPartitions) {
  auto q = Queries();
  EXPECT_EQ(q.deviceNodes(), QStringList({"/dev/disk9", "/dev/disk14", "/dev/disk14s1", "/dev/disk14s2",
                                          "/dev/disk14s7", "/dev/disk20"}));
  // The watcher's count is sysfs's: disks with a medium and the kernel's
  // partitions (disk14s2 is in the map only).
  EXPECT_EQ(q.deviceNodeCount(), 6);
  EXPECT_EQ(q.mountCount(), 5);
}

TEST_F(LinuxMachine, TheGuiThreadReadsNoDisk) {
  auto q = Queries();
  PlayGuiThread(q);
  // The watcher's tick reads no map at all.
  const QString signature = q.deviceSignature();
  EXPECT_FALSE(signature.isEmpty());
  EXPECT_EQ(q.deviceNodeCount(), 6);
  EXPECT_EQ(q.mountCount(), 5);
  EXPECT_EQ(q.mountedVolumes().size(), 3);  // "/", the HFS+ volume, the stick
  EXPECT_EQ(mapReads, 0);
  // Asked before any build, a disk's map is read on a thread of its own.
  EXPECT_EQ(q.mediaProperty(QStringLiteral("disk14"), QStringLiteral("Content")), QStringLiteral("GUID_partition_scheme"));
  EXPECT_EQ(mapReads, 1);
  const int reads = mapReads;
  // A build off the GUI thread reads the maps; the GUI thread then answers
  // from what it read, without reading again.
  std::shared_ptr<DriveQueries> snapshot;
  std::thread worker([&] { snapshot = q.snapshot(); });
  worker.join();
  ASSERT_TRUE(snapshot);
  EXPECT_GT(mapReads, reads);
  const int built = mapReads;
  EXPECT_EQ(q.mediaProperty(QStringLiteral("disk14"), QStringLiteral("Content")), QStringLiteral("GUID_partition_scheme"));
  EXPECT_TRUE(q.nodeExists(QStringLiteral("disk14s2")));
  EXPECT_EQ(q.deviceNodes().size(), 6);
  EXPECT_EQ(mapReads, built);
  EXPECT_EQ(mapReadsOnGuiThread, 0);
  // The disk grows: its old map is not taken for the new one, which is read
  // again (off the GUI thread).
  put(sys + "/block/loop3/size", "262144");
  EXPECT_NE(q.deviceSignature(), signature);
  EXPECT_EQ(q.mediaProperty(QStringLiteral("disk14"), QStringLiteral("Content")), QStringLiteral("GUID_partition_scheme"));
  EXPECT_EQ(mapReads, built + 1);
  EXPECT_EQ(mapReadsOnGuiThread, 0);
}

TEST_F(LinuxMachine, JournaledAsksTheProjectsDiskutilInAProcessOfItsOwn) {
  auto q = Queries();
  PlayGuiThread(q);
  QList<QStringList> ran;
  QString answer = QStringLiteral("   Device Identifier:        disk14s1\n   File System:              Journaled HFS+\n");
  q.runCommand = [&](const QStringList& argv) {
    ran.push_back(argv);
    return answer;
  };
  EXPECT_TRUE(q.journaled(QStringLiteral(" disk14s1 ")));
  ASSERT_EQ(ran.size(), 1);
  EXPECT_TRUE(ran.at(0).at(0).endsWith(QLatin1String("/diskutil"))) << ran.at(0).join(' ').toStdString();
  EXPECT_EQ(ran.at(0).mid(1), QStringList({"info", "disk14s1"}));
  answer = QStringLiteral("   File System:              HFS+\n");
  EXPECT_FALSE(q.journaled(QStringLiteral("disk14s1")));
  answer.clear();
  EXPECT_FALSE(q.journaled(QStringLiteral("disk14s1")));
  // Nothing that is no device name reaches a command.
  EXPECT_FALSE(q.journaled(QStringLiteral("disk14s1; rm -rf /")));
  EXPECT_FALSE(q.journaled(QStringLiteral("/dev/rdisk14s1")));
  EXPECT_EQ(ran.size(), 3);
  EXPECT_EQ(mapReads, 0);
}

TEST_F(LinuxMachine, DisksTheUserCannotReadAreNamedButNotTheStartupDisk) {
  auto q = Queries();
  QStringList asked;
  q.nodeReadable = [&asked](const QString& node) {
    asked.push_back(QFileInfo(node).fileName());
    return !node.endsWith(QLatin1String("loop3")) && !node.endsWith(QLatin1String("vda"));
  };
  // vda holds "/" and is never offered, readable or not.
  EXPECT_EQ(q.unreadableDisks(), QStringList({QStringLiteral("disk14 (") + QString::fromStdString(dev) + "/loop3)"}));
  EXPECT_FALSE(asked.contains(QStringLiteral("vda")));
  q.nodeReadable = [](const QString&) { return true; };
  EXPECT_TRUE(q.unreadableDisks().isEmpty());
}

TEST_F(LinuxMachine, RecordsCarryTheRegistryKeys) {
  auto q = Queries();
  struct Case {
    const char* bsd;
    const char* key;
    const char* value;
  } cases[] = {
      {"disk14", "Content", "GUID_partition_scheme"},
      {"disk14", "Size", "67108864"},
      {"disk14", "Whole", "Yes"},
      {"disk14", "Leaf", "No"},
      {"disk14", "Writable", "Yes"},
      {"disk14", "Image Path", "/tmp/demo.img"},
      {"disk14s1", "Content", "48465300-0000-11AA-AA11-00306543ECAC"},
      {"disk14s1", "Content Hint", "48465300-0000-11AA-AA11-00306543ECAC"},
      {"disk14s1", "Size", "41943040"},
      {"disk14s1", "Base", "1048576"},
      {"disk14s1", "Partition ID", "1"},
      {"disk14s2", "Size", "2097152"},
      {"disk14s7", "Content", ""},         // known to the kernel only
      {"disk14s7", "Size", "1048576"},
      {"disk9", "Content", ""},            // no map
      {"disk9", "IOMediaIcon", "{IOBundleResourceFile=Internal.icns,CFBundleIdentifier=org.korvane.drives}"},
      {"disk20", "Writable", "No"},
      {"disk20", "Removable", "Yes"},
      {"disk20", "IOMediaIcon", "{IOBundleResourceFile=Removable.icns,CFBundleIdentifier=org.korvane.drives}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Record(q, QString::fromLatin1(c.bsd)).value(QString::fromLatin1(c.key)).toStdString(), c.value)
        << c.bsd << " " << c.key;
}

TEST_F(LinuxMachine, NamesPropertiesAndSerials) {
  auto q = Queries();
  EXPECT_EQ(q.mediaName(QStringLiteral("disk14")), "Apple UDIF read-write Media");
  EXPECT_EQ(q.mediaName(QStringLiteral("disk14s1")), "Demo HD@1");
  EXPECT_EQ(q.mediaName(QStringLiteral("disk14s2")), "Untitled@2");
  EXPECT_EQ(q.mediaName(QStringLiteral("DISK9")), "Virtual Disk Media");
  EXPECT_EQ(q.mediaName(QStringLiteral("disk15")), "");  // empty loop device
  EXPECT_EQ(q.mediaName(QStringLiteral("disk14s2s1")), "");
  EXPECT_EQ(q.mediaProperty(QStringLiteral("disk14"), QStringLiteral("preferred block size")), "512");
  EXPECT_EQ(q.mediaProperty(QStringLiteral("disk99"), QStringLiteral("Size")), "");
  EXPECT_EQ(q.serialNumber(QStringLiteral("Virtual Disk")), "VD-0001");
  EXPECT_EQ(q.serialNumber(QStringLiteral("Other")), "");
  EXPECT_EQ(q.mediaMatching(QStringLiteral("demo.img")), QStringList({"disk14"}));
  EXPECT_TRUE(q.nodeExists(QStringLiteral("disk14s7")));
  EXPECT_FALSE(q.nodeExists(QStringLiteral("disk14s3")));
  EXPECT_FALSE(q.nodeExists(QStringLiteral("disk15")));
  EXPECT_FALSE(q.nodeExists(QStringLiteral("-rf")));
}

TEST_F(LinuxMachine, MountedVolumesByDeviceNumber) {
  auto q = Queries();
  const QList<MountedVolume> volumes = q.mountedVolumes();
  ASSERT_EQ(volumes.size(), 3);
  EXPECT_EQ(volumes[0].bsdName, "disk9");
  EXPECT_EQ(volumes[0].mountPoint, "/");
  EXPECT_EQ(volumes[1].bsdName, "disk14s1");
  EXPECT_EQ(volumes[1].mountPoint, "/media/Demo HD");
  EXPECT_EQ(volumes[1].displayName, "Demo HD");
  EXPECT_FALSE(volumes[1].writable);
  EXPECT_EQ(volumes[1].fileSystem, "hfsplus");
  EXPECT_EQ(volumes[2].bsdName, "disk20");
  EXPECT_TRUE(volumes[2].writable);
  EXPECT_EQ(q.volumeEncoding(QStringLiteral("disk14s1")), "The volume encoding is 0");
  EXPECT_EQ(q.volumeEncoding(QStringLiteral("disk20")), "");
  EXPECT_EQ(q.startupVolumeDevice(), "disk9");
}

// An unmounted volume's name comes from udev's file-system label of its
// kernel partition: the encoded form first (blanks and letters beyond ASCII
// as udev escapes them), the plain one where that is missing; nothing that
// could break a line is kept. A snapshot asks the same udev.
TEST_F(LinuxMachine, VolumeLabelsFromTheDeviceManager) {
  auto q = Queries();
  QList<QString> asked;
  q.labelLookup = [&asked](std::uint32_t major, std::uint32_t minor, const char* key) -> std::optional<QString> {
    asked << QStringLiteral("%1:%2 %3").arg(major).arg(minor).arg(QLatin1String(key));
    if (major == 259 && minor == 0 && QLatin1String(key) == QLatin1String("ID_FS_LABEL_ENC"))
      return QStringLiteral("Demo\\x20HD\\x20\\xc3\\xa9");
    if (major == 259 && minor == 1 && QLatin1String(key) == QLatin1String("ID_FS_LABEL"))
      return QStringLiteral("Plain_Label");
    return std::nullopt;
  };
  EXPECT_EQ(q.volumeLabel(QStringLiteral("disk14s1")), QString::fromUtf8("Demo HD \xc3\xa9"));
  EXPECT_EQ(q.volumeLabel(QStringLiteral("/dev/disk14s7")), QStringLiteral("Plain_Label"));
  EXPECT_EQ(q.volumeLabel(QStringLiteral("disk14s2")), QString());  // no kernel partition
  EXPECT_EQ(q.volumeLabel(QStringLiteral("disk9")), QString());
  EXPECT_EQ(q.volumeLabel(QStringLiteral("disk99s1")), QString());
  EXPECT_TRUE(asked.contains(QStringLiteral("259:0 ID_FS_LABEL_ENC")));
  EXPECT_EQ(q.snapshot()->volumeLabel(QStringLiteral("disk14s1")), QString::fromUtf8("Demo HD \xc3\xa9"));

  const struct {
    const char* encoded;
    const char* label;
  } cases[] = {{"A\\x0aB\\x0dC\\x07", "ABC"}, {"\\x20\\x20x\\x20", "x"}, {"bad\\xzz", "bad\\xzz"},
               {"end\\x4", "end\\x4"}, {"\\xe2\\x80\\xa8line", "line"}};
  for (const auto& c : cases)
    EXPECT_EQ(LinuxDriveQueries::DecodeUdevLabel(QString::fromLatin1(c.encoded)), QString::fromLatin1(c.label))
        << c.encoded;
}

// A build asks its questions of a snapshot: the same answers as the live
// queries, from one read of each map, and unchanged when the machine changes
// under it (the live queries see the change).
TEST_F(LinuxMachine, ASnapshotAnswersFromOneReadingOfTheMachine) {
  auto q = Queries();
  const std::shared_ptr<DriveQueries> snapshot = q.snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(mapReads, 3);  // vda, loop3 and sdb; loop4 has no medium
  auto volumes = [](DriveQueries& queries) {
    QStringList out;
    for (const MountedVolume& v : queries.mountedVolumes())
      out.push_back(v.bsdName + "=" + v.mountPoint + "=" + v.fileSystem + (v.writable ? "=rw" : "=ro"));
    return out;
  };
  const QList<MediaRecord> records = q.mediaRecords();
  const QStringList mounted = volumes(q);
  for (int pass = 0; pass < 2; ++pass) {
    const int reads = mapReads;
    EXPECT_EQ(snapshot->deviceNodes(), QStringList({"/dev/disk9", "/dev/disk14", "/dev/disk14s1", "/dev/disk14s2",
                                                    "/dev/disk14s7", "/dev/disk20"}));
    EXPECT_EQ(snapshot->mediaRecords(), records);
    EXPECT_EQ(volumes(*snapshot), mounted);
    EXPECT_EQ(snapshot->mediaName(QStringLiteral("disk14s1")), "Demo HD@1");
    EXPECT_EQ(snapshot->mediaProperty(QStringLiteral("disk14s1"), QStringLiteral("Base")), "1048576");
    EXPECT_EQ(snapshot->mediaMatching(QStringLiteral("demo.img")), QStringList({"disk14"}));
    EXPECT_EQ(snapshot->serialNumber(QStringLiteral("Virtual Disk")), "VD-0001");
    EXPECT_EQ(snapshot->volumeEncoding(QStringLiteral("disk14s1")), "The volume encoding is 0");
    EXPECT_TRUE(snapshot->nodeExists(QStringLiteral("disk14s7")));
    EXPECT_FALSE(snapshot->nodeExists(QStringLiteral("disk14s3")));
    EXPECT_EQ(snapshot->startupVolumeDevice(), "disk9");
    EXPECT_EQ(snapshot->mountCount(), 5);
    EXPECT_EQ(mapReads, reads) << "pass " << pass;
    // The image is detached and the stick unmounted.
    fs::remove_all(sys + "/block/loop3");
    put(mountinfo, "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw");
  }
  EXPECT_EQ(q.deviceNodes(), QStringList({"/dev/disk9", "/dev/disk20"}));
  EXPECT_EQ(volumes(q), QStringList({"disk9=/=ext4=rw"}));
  EXPECT_FALSE(q.nodeExists(QStringLiteral("disk14s7")));
}

// A folder whose name holds a line end (the kernel writes "\012") stays
// one field from the kernel's record to the listing the mount and unmount
// windows read: it neither makes the disk named after it look mounted nor
// hides the volume mounted there.
TEST_F(LinuxMachine, AMountPointWithALineEndStaysOneField) {
  put(mountinfo,
      "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "41 1 8:16 / /media/a\\012/dev/disk14s1\\040on\\040/x\\040(hfs)\\134 rw - vfat /dev/sdb rw\n");
  auto q = Queries();
  const QList<MountedVolume> volumes = q.mountedVolumes();
  ASSERT_EQ(volumes.size(), 2);
  EXPECT_EQ(volumes[1].mountPoint, "/media/a\n/dev/disk14s1 on /x (hfs)\\");
  const QString listing = LinuxMountQueries::ListingOf(volumes);
  const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << listing.toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("/dev/disk9 on / (")));
  EXPECT_EQ(lines[1], QStringLiteral("/dev/disk20 on /media/a\\012/dev/disk14s1 on /x (hfs)\\134 (vfat, local)"));
}

TEST(MountInfo, UndoesTheKernelsEscapes) {
  EXPECT_EQ(MountInfo::unescape(QStringLiteral("/a\\040b\\011c\\134d")), "/a b\tc\\d");
  EXPECT_EQ(MountInfo::unescape(QStringLiteral("/end\\04")), "/end\\04");
  EXPECT_EQ(MountInfo::unescape(QStringLiteral("/x\\9y")), "/x\\9y");
  const auto entries = MountInfo::parse(QStringLiteral("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw\n"
                                                       "garbage line\n"));
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].deviceNumber, "98:0");
  EXPECT_EQ(entries[0].mountPoint, "/mnt2");
  EXPECT_EQ(entries[0].fileSystem, "ext3");
  EXPECT_EQ(entries[0].source, "/dev/root");
  EXPECT_FALSE(entries[0].readOnly);
  // Read-only is the whole option "ro", wherever it stands.
  const auto ro = MountInfo::parse(QStringLiteral("36 35 98:0 / /a ro,noatime - ext4 /dev/a rw\n"
                                                  "37 35 98:1 / /b rw,nosuid,ro - ext4 /dev/b rw\n"
                                                  "38 35 98:2 / /c rw,errors=remount-ro - ext4 /dev/c rw\n"));
  ASSERT_EQ(ro.size(), 3);
  EXPECT_TRUE(ro[0].readOnly);
  EXPECT_TRUE(ro[1].readOnly);
  EXPECT_FALSE(ro[2].readOnly);
}

}  // namespace
}  // namespace platform

namespace {

// A udev database of a few devices, by "major:minor".
platform::UdevLookup Database(std::map<std::string, std::map<std::string, std::string>> devices) {
  return [devices](std::uint32_t major, std::uint32_t minor, const char* key) -> std::optional<QString> {
    const auto d = devices.find(std::to_string(major) + ":" + std::to_string(minor));
    if (d == devices.end()) return std::nullopt;
    const auto v = d->second.find(key);
    if (v == d->second.end()) return std::nullopt;
    return QString::fromStdString(v->second);
  };
}

korvane::device::WholeDiskInfo Disk(std::uint32_t blockSize) {
  korvane::device::WholeDiskInfo disk;
  disk.major = 7;
  disk.minor = 0;
  disk.logicalBlockSize = blockSize;
  korvane::device::KernelPartitionInfo p;
  p.number = 2;
  p.major = 259;
  p.minor = 4;
  p.start = 40 * 4096;
  p.size = 1000 * 4096;
  disk.partitions.push_back(p);
  return disk;
}

}  // namespace

TEST(UdevDiskMap, SchemeAndEntriesFromTheDeviceManager) {
  const struct {
    const char* table;
    const char* entryType;
    const char* scheme;
    const char* content;
  } cases[] = {
      {"gpt", "48465300-0000-11aa-aa11-00306543ecac", "GUID_partition_scheme", "48465300-0000-11AA-AA11-00306543ECAC"},
      {"mac", "Apple_HFS", "Apple_partition_scheme", "Apple_HFS"},
      {"dos", "0x83", "", "0x83"},  // listed as no scheme the drive list offers
  };
  for (const auto& c : cases) {
    for (std::uint32_t blockSize : {512u, 4096u}) {
      const auto map = platform::UdevDiskMap(
          Disk(blockSize), Database({{"7:0", {{"ID_PART_TABLE_TYPE", c.table}}},
                                     {"259:4", {{"ID_PART_ENTRY_TYPE", c.entryType}, {"ID_PART_ENTRY_NAME", "Demo HD"}}}}));
      ASSERT_TRUE(map) << c.table;
      EXPECT_EQ(map->scheme, QString::fromLatin1(c.scheme));
      EXPECT_EQ(map->blockSize, blockSize);
      ASSERT_EQ(map->entries.size(), 1);
      EXPECT_EQ(map->entries[0].number, 2);
      EXPECT_EQ(map->entries[0].content, QString::fromLatin1(c.content));
      EXPECT_EQ(map->entries[0].name, QStringLiteral("Demo HD"));
      EXPECT_EQ(map->entries[0].startBlock * blockSize, 40u * 4096);
      EXPECT_EQ(map->entries[0].blocks * blockSize, 1000u * 4096);
    }
  }
}

TEST(UdevDiskMap, NoAnswerLeavesTheDiskToBeRead) {
  EXPECT_FALSE(platform::UdevDiskMap(Disk(512), Database({})));
  EXPECT_FALSE(platform::UdevDiskMap(Disk(512), Database({{"7:0", {{"ID_PART_TABLE_TYPE", " "}}}})));
  EXPECT_FALSE(platform::UdevDiskMap(Disk(512), Database({{"7:0", {{"ID_FS_TYPE", "ext4"}}}})));
  EXPECT_FALSE(platform::UdevDiskMap(Disk(512), nullptr));
}
