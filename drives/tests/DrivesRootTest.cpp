// The drive list on this machine's real devices: the two demo images
// attached as loop devices (detached again however the test ends), listed by
// the Linux queries and the main window; the watcher and Rescan on attaching
// and detaching a third. Needs root.

#include "LoopDevice.h"
#include "TestSupport.h"
#include "RecordingPainter.h"

#include "core/gOstrelleGlobals.h"
#include "drives/ListBox1.h"
#include "drives/Window1.h"
#include "drives/gDriveArbiter.h"
#include "drives/gDriveBuildDriveListClass.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "platform/DriveQueries.h"
#include "platform/linux/LinuxMountQueries.h"

#include <QMap>
#include <QPainter>
#include "windowkit/gCanvasButton.h"

#include <filesystem>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using korvane::device::testing::LoopDevice;
using korvane::device::testing::ScratchDir;

QMap<QString, QString> RecordOf(const QString& bsd) {
  QMap<QString, QString> map;
  for (const platform::MediaRecord& r : platform::TheDriveQueries().mediaRecords()) {
    QMap<QString, QString> m;
    for (const auto& [k, v] : r) m.insert(k, v);
    if (m.value(QStringLiteral("BSD Name")) == bsd) return m;
  }
  return map;
}

class DemoDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!korvane::device::testing::canUseLoopDevices(&why)) GTEST_SKIP() << why;
    const std::string maker = std::string(qgetenv("KORVANE_BINARY_DIR").constData()) + "/tools/demo/make_demo_image";
    const auto made = korvane::device::testing::runProgram({maker, scratch.path()});
    ASSERT_EQ(made.status, 0) << made.errors;
    gpt = std::make_unique<LoopDevice>(scratch / "korvane-demo-gpt.img");
    apple = std::make_unique<LoopDevice>(scratch / "korvane-demo-apple.img");
    ASSERT_TRUE(gpt->ok()) << gpt->error();
    ASSERT_TRUE(apple->ok()) << apple->error();
    gptName = QStringLiteral("disk%1").arg(gpt->diskseq());
    appleName = QStringLiteral("disk%1").arg(apple->diskseq());
    gDrives.RemoveAllItems();
    gDriveBuildDriveListInProgress = false;
    gDriveOldDriveCount = 0;
    gDriveOldDeviceCount = 0;
    gDriveOldDeviceSignature.clear();
  }
  void TearDown() override { gDrives.RemoveAllItems(); }

  ScratchDir scratch;
  std::unique_ptr<LoopDevice> gpt, apple;
  QString gptName, appleName;
};

TEST_F(DemoDisks, QueriesDescribeBothDisksAndTheirPartitions) {
  auto& queries = platform::TheDriveQueries();
  const QStringList nodes = queries.deviceNodes();
  for (const QString& n : {gptName, gptName + "s1", appleName, appleName + "s1", appleName + "s2"})
    EXPECT_TRUE(nodes.contains(QStringLiteral("/dev/") + n)) << n.toStdString();
  EXPECT_FALSE(nodes.contains(QStringLiteral("/dev/") + appleName + "s3"));  // the free entry is no medium

  struct Case {
    QString bsd;
    const char* key;
    const char* value;
  } cases[] = {
      {gptName, "Content", "GUID_partition_scheme"},
      {gptName, "Size", "67108864"},
      {gptName, "Preferred Block Size", "512"},
      {gptName, "Whole", "Yes"},
      {gptName, "Writable", "Yes"},
      {gptName + "s1", "Content", "48465300-0000-11AA-AA11-00306543ECAC"},
      {gptName + "s1", "Size", "41943040"},
      {gptName + "s1", "Base", "1048576"},
      {appleName, "Content", "Apple_partition_scheme"},
      {appleName, "Size", "50331648"},
      {appleName + "s1", "Content", "Apple_partition_map"},
      {appleName + "s2", "Content", "Apple_HFS"},
      {appleName + "s2", "Size", "25165824"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecordOf(c.bsd).value(QString::fromLatin1(c.key)).toStdString(), c.value) << c.bsd.toStdString() << " " << c.key;
  EXPECT_EQ(queries.mediaName(gptName), "Apple UDIF read-write Media");
  EXPECT_EQ(queries.mediaName(gptName + "s1"), "Demo HD@1");
  EXPECT_EQ(queries.mediaProperty(appleName, QStringLiteral("content")), "Apple_partition_scheme");
  EXPECT_TRUE(queries.nodeExists(appleName + "s2"));
  EXPECT_FALSE(queries.nodeExists(appleName + "s9"));
  // The journal flag of the volume header, as the project's diskutil reads
  // it in a process of its own (the build's copy).
  platform::testing::SetMountQueries(std::make_shared<platform::LinuxMountQueries>(
      nullptr, QString::fromUtf8(qgetenv("KORVANE_BINARY_DIR")) + QStringLiteral("/app/Resources/")));
  EXPECT_TRUE(queries.journaled(gptName + "s1"));
  EXPECT_FALSE(queries.journaled(appleName + "s1"));  // the map's own entry holds no volume
  platform::testing::SetMountQueries(nullptr);
}

TEST_F(DemoDisks, MainWindowListsBothDisksAndNotTheStartupDisk) {
  Window1::NoDevicesHook() = [] {};
  Window1 window;
  QSignalSpy complete(window.gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Complete);
  window.gDriveBuildDriveListClass1->Run();
  ASSERT_TRUE(complete.wait(60000));
  QStringList rows;
  for (int i = 0; i < window.ListBox1_->count(); ++i) rows.push_back(window.ListBox1_->item(i)->text());
  EXPECT_TRUE(rows.contains(gptName));
  EXPECT_TRUE(rows.contains(appleName));
  const QString startup = platform::TheDriveQueries().startupVolumeDevice();
  ASSERT_FALSE(startup.isEmpty());
  EXPECT_FALSE(rows.contains(gDrive_WholeDiskName(startup))) << startup.toStdString();
  for (const QString& name : {gptName, appleName}) {
    const auto record = gDrive_GetDriveRecord(name);
    ASSERT_TRUE(record) << name.toStdString();
    EXPECT_EQ(record->GetProperty(QStringLiteral("Drive Title")), "Disk Image");
    EXPECT_EQ(record->GetProperty(QStringLiteral("IconImage")), "picture:iconmountedimage");
  }
  EXPECT_EQ(gDrive_GetDriveRecord(gptName)->GetProperty(QStringLiteral("Size")), "67108864");
  EXPECT_EQ(gDrive_GetDriveRecord(appleName)->GetProperty(QStringLiteral("Size")), "50331648");
  EXPECT_TRUE(gDrive_GetDriveRecord(gptName + "s1"));

  // The details banner of each disk.
  struct Banner {
    QString name;
    const char* size;
  } banners[] = {{gptName, "Total Size 64.0 MB"}, {appleName, "Total Size 48.0 MB"}};
  for (const auto& b : banners) {
    RecordingDevice device;
    {
      QPainter g(&device);
      gDrive_GetDriveRecord(b.name)->DrawData(g);
    }
    EXPECT_TRUE(device.Find(QStringLiteral("/dev/") + b.name)) << b.name.toStdString();
    EXPECT_TRUE(device.Find(QString::fromLatin1(b.size))) << b.name.toStdString();
    EXPECT_TRUE(device.Find(QStringLiteral("Disk Image"))) << b.name.toStdString();
  }
}

TEST_F(DemoDisks, WatcherRebuildsWhenAnImageComesAndGoes) {
  gApplication_IsFront = true;
  Window1::NoDevicesHook() = [] {};
  Window1 window;
  window.DriveArbiter->stop();
  window.DriveArbiter->OpenWindows = [&window] { return QList<QWidget*>{&window}; };
  QSignalSpy builds(window.DriveArbiter, &gDriveArbiter::BuildDriveList);
  QSignalSpy complete(window.gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Complete);
  window.DriveArbiter->Tick();
  ASSERT_EQ(builds.count(), 1);
  ASSERT_TRUE(complete.wait(60000));

  std::filesystem::create_directories(scratch / "third");
  ASSERT_EQ(korvane::device::testing::runProgram(
                {std::string(qgetenv("KORVANE_BINARY_DIR").constData()) + "/tools/demo/make_demo_image",
                 scratch / "third"})
                .status,
            0);
  QString thirdName;
  {
    LoopDevice extra(scratch / "third/korvane-demo-gpt.img");
    ASSERT_TRUE(extra.ok()) << extra.error();
    thirdName = QStringLiteral("disk%1").arg(extra.diskseq());
    window.DriveArbiter->Tick();
    EXPECT_EQ(builds.count(), 2);
    ASSERT_TRUE(complete.wait(60000));
    EXPECT_FALSE(window.ListBox1_->findItems(thirdName, Qt::MatchExactly).isEmpty());
  }
  window.DriveArbiter->Tick();
  EXPECT_EQ(builds.count(), 3);
  ASSERT_TRUE(complete.wait(60000));
  EXPECT_TRUE(window.ListBox1_->findItems(thirdName, Qt::MatchExactly).isEmpty());
  EXPECT_FALSE(gDrive_GetDriveRecord(thirdName));

  // Rescan: the next tick rebuilds although nothing changed.
  const int before = builds.count();
  window.buttons[1]->DoAction();
  window.DriveArbiter->Tick();
  EXPECT_EQ(builds.count(), before + 1);
  ASSERT_TRUE(complete.wait(60000));
  gApplication_IsFront = false;
}

TEST_F(DemoDisks, AnImageSwappedForOneWithTheSameCountsIsSeenAtTheNextTick) {
  gApplication_IsFront = true;
  Window1::NoDevicesHook() = [] {};
  std::filesystem::create_directories(scratch / "swap");
  ASSERT_EQ(korvane::device::testing::runProgram(
                {std::string(qgetenv("KORVANE_BINARY_DIR").constData()) + "/tools/demo/make_demo_image",
                 scratch / "swap"})
                .status,
            0);
  const std::string first = scratch / "swap/korvane-demo-gpt.img";
  const std::string second = scratch / "swap/second.img";
  std::filesystem::copy_file(first, second);
  auto extra = std::make_unique<LoopDevice>(first);
  ASSERT_TRUE(extra->ok()) << extra->error();
  const QString firstName = QStringLiteral("disk%1").arg(extra->diskseq());

  Window1 window;
  window.DriveArbiter->stop();
  window.DriveArbiter->OpenWindows = [&window] { return QList<QWidget*>{&window}; };
  QSignalSpy builds(window.DriveArbiter, &gDriveArbiter::BuildDriveList);
  QSignalSpy complete(window.gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Complete);
  window.DriveArbiter->Tick();
  ASSERT_EQ(builds.count(), 1);
  ASSERT_TRUE(complete.wait(60000));
  EXPECT_FALSE(window.ListBox1_->findItems(firstName, Qt::MatchExactly).isEmpty());
  const qint32 devices = platform::TheDriveQueries().deviceNodeCount();
  const qint32 mounts = platform::TheDriveQueries().mountCount();

  // The same layout on another image: as many nodes and mounts as before.
  extra.reset();
  extra = std::make_unique<LoopDevice>(second);
  ASSERT_TRUE(extra->ok()) << extra->error();
  const QString secondName = QStringLiteral("disk%1").arg(extra->diskseq());
  ASSERT_NE(secondName, firstName);
  ASSERT_EQ(platform::TheDriveQueries().deviceNodeCount(), devices);
  ASSERT_EQ(platform::TheDriveQueries().mountCount(), mounts);
  window.DriveArbiter->Tick();
  EXPECT_EQ(builds.count(), 2);
  ASSERT_TRUE(complete.wait(60000));
  EXPECT_FALSE(window.ListBox1_->findItems(secondName, Qt::MatchExactly).isEmpty());
  EXPECT_TRUE(window.ListBox1_->findItems(firstName, Qt::MatchExactly).isEmpty());
  EXPECT_FALSE(gDrive_GetDriveRecord(firstName));
  ASSERT_TRUE(gDrive_GetDriveRecord(secondName));
  // Its block size is known: the repartition window can be opened on it.
  EXPECT_FALSE(gDrive_IORegProperty(secondName, QStringLiteral("Preferred Block Size")).isEmpty());
  gApplication_IsFront = false;
}

}  // namespace
