// The discovery phases on a made-up machine: which media stay, what each
// record carries afterwards and which progress steps the build reports.

#include "FakeDriveQueries.h"

#include "drives/gDriveBuildDriveListClass.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"

#include <gtest/gtest.h>

namespace {

using Options = gDriveBuildDriveListClass::Options;
using platform::MediaRecord;

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { guard = std::make_unique<FakeDriveQueriesGuard>(fake); }

  // Runs the phases on `drives`; returns the GotDevice steps.
  QList<qint32> Build(const Options& options = Options()) {
    QList<qint32> steps;
    gDriveBuildDriveListClass::Progress progress;
    progress.gotQuantity = [this](qint32 n) { quantity = n; };
    progress.gotDevice = [&steps](qint32 i) { steps.push_back(i); };
    gDriveBuildDriveListClass::Build(drives, options, progress);
    return steps;
  }
  QStringList Names() const {
    QStringList out;
    for (int i = 0; i <= drives.GetItemCount(); ++i) out.push_back(drives.GetItemByIndex(i)->name);
    return out;
  }
  QString Get(const QString& name, const char* key) const {
    const auto record = drives.GetItem(name);
    return record ? record->GetProperty(QString::fromLatin1(key)) : QStringLiteral("<none>");
  }

  std::shared_ptr<FakeDriveQueries> fake = std::make_shared<FakeDriveQueries>();
  std::unique_ptr<FakeDriveQueriesGuard> guard;
  gTypeValueArray drives;
  qint32 quantity = -1;
};

TEST_F(Discovery, SizeLimits) {
  struct Case {
    double minsize, maxsize, size;
    bool kept;
  } cases[] = {
      {0, 0, 1048576, false},        // the phase-4 bound
      {0, 0, 1048577, true},
      {200000, 0, 1048577, true},
      {2000000, 0, 1999999, false},  // below minsize
      {2000000, 0, 2000000, true},
      {0, 5000000, 5000000, true},   // maxsize itself stays
      {0, 5000000, 5000001, false},
  };
  for (const auto& c : cases) {
    guard.reset();
    fake = std::make_shared<FakeDriveQueries>();
    guard = std::make_unique<FakeDriveQueriesGuard>(fake);
    drives.RemoveAllItems();
    fake->AddMedium(QStringLiteral("disk3"), c.size, QStringLiteral("GUID_partition_scheme"));
    Options options;
    options.minsize = c.minsize;
    options.maxsize = c.maxsize;
    Build(options);
    EXPECT_EQ(drives.GetItemCount() == 0, c.kept) << c.minsize << " " << c.maxsize << " " << c.size;
  }
}

TEST_F(Discovery, PhaseTwoBoundWithoutMinsize) {
  // 524287 bytes go before phase 3 (no title turn); 524288 bytes reach it
  // and go only in phase 4.
  fake->AddMedium(QStringLiteral("disk1"), 524287, QString());
  fake->AddMedium(QStringLiteral("disk2"), 524288, QString());
  const QList<qint32> steps = Build();
  EXPECT_EQ(quantity, 12);
  // Phase 1: 1, 2. Phase 3: one item left, counter from 3: 3, 4.
  EXPECT_EQ(steps, QList<qint32>({1, 2, 3, 4}));
  EXPECT_EQ(drives.GetItemCount(), -1);
}

TEST_F(Discovery, RegistryFilters) {
  fake->AddMedium(QStringLiteral("disk1"), 8e6, QStringLiteral("GUID_partition_scheme"));
  fake->AddMedium(QStringLiteral("disk2"), 8e6, QStringLiteral("GUID_partition_scheme"), {},
                  {{QStringLiteral("Preferred Block Size"), QStringLiteral("0")}});
  fake->AddMedium(QStringLiteral("disk3"), 8e6, QStringLiteral("VaultfoldFiltered"));
  fake->AddMedium(QStringLiteral("disk4"), 8e6, QString(), {},
                  {{QStringLiteral("Content Hint"), QStringLiteral("VaultfoldFiltered")}});
  fake->AddMedium(QStringLiteral("disk4s1"), 4e6, QStringLiteral("Apple_HFS"), {},
                  {{QStringLiteral("Writable"), QStringLiteral("No")}});  // read-only partition stays
  fake->AddMedium(QStringLiteral("disk4s1s1"), 4e6, QStringLiteral("Apple_HFS"), {},
                  {{QStringLiteral("Writable"), QStringLiteral("No")}});  // read-only nested medium goes
  fake->AddMedium(QStringLiteral("disk5"), 8e6, QString(), {},
                  {{QStringLiteral("IOBusyInterest"), QStringLiteral("IOCommand is not serializable")}});
  Build();
  EXPECT_EQ(Names(), QStringList({"disk1", "disk4s1", "disk5"}));
  EXPECT_EQ(Get("disk5", "IOBusyInterest"), "");
  EXPECT_EQ(Get("disk1", "Size"), "8000000");
}

TEST_F(Discovery, NeighbouringRemovalsAndTheItemAfterThem) {
  fake->AddMedium(QStringLiteral("disk1"), 100, QString());
  fake->AddMedium(QStringLiteral("disk2"), 200, QString());
  fake->AddMedium(QStringLiteral("disk3"), 8e6, QStringLiteral("VaultfoldFiltered"));
  fake->AddMedium(QStringLiteral("disk4"), 8e6, QString());
  fake->nodes.push_back(QStringLiteral("/dev/"));  // the empty field of a final line end
  Options options;
  options.minsize = 50;
  Build(options);
  EXPECT_EQ(Names(), QStringList({"disk4"}));
}

TEST_F(Discovery, IconsByIconFileAndOpticalMedia) {
  auto icon = [](const char* file) {
    return MediaRecord{{QStringLiteral("IOMediaIcon"),
                        QStringLiteral("{IOBundleResourceFile=%1,CFBundleIdentifier=x}").arg(QLatin1String(file))}};
  };
  fake->AddMedium(QStringLiteral("disk1"), 8e6, QString(), {}, icon("Removable.icns"));
  fake->AddMedium(QStringLiteral("disk2"), 8e6, QString(), {}, icon("Internal.icns"));
  fake->AddMedium(QStringLiteral("disk3"), 8e6, QString(), {}, icon("Weird.icns"));
  fake->AddMedium(QStringLiteral("disk4"), 8e6, QString());
  fake->AddMedium(QStringLiteral("disk5"), 8e6, QString(), {}, icon("CD.icns"));
  fake->AddMedium(QStringLiteral("disk5s1"), 4e6, QString());
  Build();
  EXPECT_EQ(Names(), QStringList({"disk1", "disk2", "disk3", "disk4", "disk5s1"}));
  EXPECT_EQ(Get("disk1", "IconImage"), "picture:RemovableImage");
  EXPECT_EQ(Get("disk1", "IconImageMask"), "picture:RemovableMask");
  EXPECT_EQ(Get("disk1", "IOMediaIcon"), "Removable.icns");
  EXPECT_EQ(Get("disk2", "IconImage"), "picture:InternalImage");
  EXPECT_EQ(Get("disk3", "IconImage"), "picture:ExternalImage");
  EXPECT_EQ(Get("disk4", "IconImage"), "picture:ExternalImage");  // none: phase 4's default

  drives.RemoveAllItems();
  Options cd;
  cd.allowcd = true;
  Build(cd);
  EXPECT_EQ(Get("disk5", "Optical"), "true");
  EXPECT_EQ(Get("disk5", "IconImage"), "picture:cdimage");
  EXPECT_EQ(Get("disk5s1", "Optical"), "true");
  EXPECT_EQ(Get("disk4", "Optical"), "");
}

TEST_F(Discovery, TitlesSerialsAndDiskImages) {
  fake->AddMedium(QStringLiteral("disk0"), 8e6, QString(), QStringLiteral("WDC WD3200BEVT Media"));
  fake->AddMedium(QStringLiteral("disk0s1"), 4e6, QString());
  fake->AddMedium(QStringLiteral("disk1"), 8e6, QString(), QStringLiteral("Apple UDIF read-write Media"));
  fake->AddMedium(QStringLiteral("disk1s1"), 4e6, QString());
  fake->AddMedium(QStringLiteral("disk2"), 8e6, QString(), QStringLiteral("Apple iPod Media"));
  fake->AddMedium(QStringLiteral("disk3"), 8e6, QString(), QStringLiteral("Apple read-only Media"));
  fake->AddMedium(QStringLiteral("disk4"), 8e6, QString(), QStringLiteral("Media"));
  fake->serials.insert(QStringLiteral("WDC WD3200BEVT"), QStringLiteral("WD-123"));
  Build();
  EXPECT_EQ(Get("disk0", "Drive Title"), "WDC WD3200BEVT");
  EXPECT_EQ(Get("disk0", "Serial"), "WD-123");
  EXPECT_EQ(Get("disk0s1", "Drive Title"), "WDC WD3200BEVT");
  EXPECT_EQ(Get("disk0s1", "Serial"), "WD-123");
  EXPECT_EQ(Get("disk1", "Drive Title"), "Disk Image");
  EXPECT_EQ(Get("disk1", "IconImage"), "picture:iconmountedimage");
  // The following item of the image gets the caption but keeps its icon.
  EXPECT_EQ(Get("disk1s1", "Drive Title"), "Disk Image");
  EXPECT_EQ(Get("disk1s1", "IconImage"), "picture:ExternalImage");
  EXPECT_EQ(Get("disk2", "Drive Title"), "Apple iPod");
  EXPECT_EQ(Get("disk3", "Drive Title"), "Disk Image");
  EXPECT_EQ(Get("disk4", "Drive Title"), "");  // six characters or fewer
  // One name query per disk: items of one disk share it.
  EXPECT_EQ(fake->nameQueries.load(), 5);
}

TEST_F(Discovery, SparseDiskLosesAllItsItems) {
  fake->AddMedium(QStringLiteral("disk1"), 8e6, QString(), QStringLiteral("Apple sparse disk image Media"));
  fake->AddMedium(QStringLiteral("disk1s1"), 4e6, QString());
  fake->AddMedium(QStringLiteral("disk2"), 8e6, QString(), QStringLiteral("Other Media"));
  const QList<qint32> steps = Build();
  EXPECT_EQ(Names(), QStringList({"disk2"}));
  // Nodes 1..3, then phase 3 from 4: disk1 and disk1s1 one step each
  // without advancing, disk2 two.
  EXPECT_EQ(steps, QList<qint32>({1, 2, 3, 4, 4, 4, 5}));
}

TEST_F(Discovery, OptionsChooseTheNodes) {
  fake->AddMedium(QStringLiteral("disk1"), 8e6, QStringLiteral("GUID_partition_scheme"), {},
                  {{QStringLiteral("Protocol"), QStringLiteral("USB")}});
  fake->AddMedium(QStringLiteral("disk1s1"), 4e6, QStringLiteral("Apple_HFS"));
  fake->AddMedium(QStringLiteral("disk1s2"), 4e6, QStringLiteral("Apple_Boot"));
  fake->AddMedium(QStringLiteral("disk11"), 8e6, QStringLiteral("GUID_partition_scheme"));
  Options devonly;
  devonly.devonly = true;
  Build(devonly);
  EXPECT_EQ(Names(), QStringList({"disk1", "disk11"}));

  drives.RemoveAllItems();
  Options volumes;
  volumes.volumeonly = true;
  Build(volumes);
  EXPECT_EQ(Names(), QStringList({"disk1s1"}));

  drives.RemoveAllItems();
  Options usb;
  usb.mediatype = QStringLiteral("USB");
  Build(usb);
  // disk11 is not disk1: names are compared whole.
  EXPECT_EQ(Names(), QStringList({"disk1", "disk1s1", "disk1s2"}));
}

TEST_F(Discovery, VolumeFactsAndLaterBuilds) {
  fake->AddMedium(QStringLiteral("disk2"), 8e6, QStringLiteral("GUID_partition_scheme"));
  fake->AddMedium(QStringLiteral("disk2s1"), 4e6, QStringLiteral("48465300-0000-11AA-AA11-00306543ECAC"), {},
                  {{QStringLiteral("Content Hint"), QStringLiteral("48465300-0000-11AA-AA11-00306543ECAC")}});
  platform::MountedVolume volume;
  volume.bsdName = QStringLiteral("disk2s1");
  volume.mountPoint = QStringLiteral("/Volumes/Demo");
  volume.displayName = QStringLiteral("Demo");
  volume.writable = false;
  fake->volumes = {volume};
  fake->encodings.insert(QStringLiteral("disk2s1"), QStringLiteral("The volume encoding is 0"));
  platform::VolumeUsage usage;
  usage.valid = true;
  usage.usedBytes = 8 * 512;
  usage.availableBytes = 2 * 512;
  usage.capacity = QStringLiteral("80%");
  fake->usages.insert(volume.mountPoint, usage);
  Build();
  EXPECT_EQ(Get("disk2s1", "Mounted"), "true");
  EXPECT_EQ(Get("disk2s1", "DisplayName"), "Demo");
  EXPECT_EQ(Get("disk2s1", "Writable"), "No");
  EXPECT_EQ(Get("disk2s1", "Used"), "4096");
  EXPECT_EQ(Get("disk2s1", "Available"), "1024");
  EXPECT_EQ(Get("disk2s1", "Percentage"), "80%");
  EXPECT_EQ(Get("disk2s1", "Content"), "Apple_HFS");
  EXPECT_EQ(Get("disk2", "Mounted"), "false");

  // Unmounted since: the old facts stay, "Mounted" turns false.
  fake->volumes.clear();
  Build();
  EXPECT_EQ(Get("disk2s1", "Mounted"), "false");
  EXPECT_EQ(Get("disk2s1", "DisplayName"), "Demo");
  EXPECT_EQ(Get("disk2s1", "Used"), "4096");

  // A node gone since the last build: the node test removes its record,
  // except when only whole disks are asked for.
  fake->vanished.insert(QStringLiteral("disk2s1"));
  Options devonly;
  devonly.devonly = true;
  Build(devonly);
  EXPECT_EQ(Names(), QStringList({"disk2", "disk2s1"}));
  Build();
  EXPECT_EQ(Names(), QStringList({"disk2"}));
}

TEST_F(Discovery, ProgressPassesTheAnnouncedQuantity) {
  for (int i = 1; i <= 12; ++i) fake->AddMedium(QStringLiteral("disk%1").arg(i), 8e6, QString());
  const QList<qint32> steps = Build();
  EXPECT_EQ(quantity, 22);
  EXPECT_EQ(steps.back(), 12 + 1 + 12);
  EXPECT_GT(steps.back(), quantity);
}

TEST(DriveNames, PiecesAndWholeDisks) {
  struct Case {
    const char* name;
    int pieces;
    const char* whole;
  } cases[] = {{"disk0", 2, "disk0"}, {"disk0s2", 3, "disk0"}, {"disk10s2s1", 4, "disk10"}, {" disk2s1 ", 3, "disk2"}};
  for (const auto& c : cases) {
    EXPECT_EQ(gDrive_NamePieces(QString::fromLatin1(c.name).trimmed()), c.pieces) << c.name;
    EXPECT_EQ(gDrive_WholeDiskName(QString::fromLatin1(c.name)), QString::fromLatin1(c.whole)) << c.name;
  }
  EXPECT_EQ(gDrive_Val(QStringLiteral(" 42abc")), 42);
  EXPECT_EQ(gDrive_Val(QStringLiteral("x42")), 0);
}

TEST(DriveRecord, ConstructorAndMerging) {
  auto fake = std::make_shared<FakeDriveQueries>();
  FakeDriveQueriesGuard guard(fake);
  gDriveTypeValueClass bare(QStringLiteral(" disk2s1 "));
  EXPECT_EQ(bare.name, "disk2s1");
  EXPECT_EQ(bare.GetPropertyCount(), 0);
  EXPECT_EQ(bare.GetProperty(QStringLiteral("Mounted")), "false");

  gTypeValueArray list;
  auto first = std::make_shared<gDriveTypeValueClass>(QStringLiteral("disk1s2"));
  first->SetProperty(QStringLiteral("Only First"), QStringLiteral("kept"));
  list.AddItem(first);
  platform::MountedVolume volume;
  volume.bsdName = QStringLiteral("DISK1S2");
  volume.displayName = QStringLiteral("Vol");
  fake->volumes = {volume};
  list.AddItem(std::make_shared<gDriveTypeValueClass>(QStringLiteral("DISK1S2")));
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.GetItem(QStringLiteral("disk1s2"))->GetProperty(QStringLiteral("Mounted")), "true");
  EXPECT_EQ(list.GetItem(QStringLiteral("disk1s2"))->GetProperty(QStringLiteral("Only First")), "kept");
  EXPECT_EQ(list.GetItem(QStringLiteral("disk1s2"))->GetProperty(QStringLiteral("DisplayName")), "Vol");
}

}  // namespace
