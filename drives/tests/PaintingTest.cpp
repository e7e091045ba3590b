// What a drive record paints: texts, their lines, colours and boldness, the
// icon square and the fallback icon, on a device that records the drawing.

#include "FakeDriveQueries.h"
#include "RecordingPainter.h"

#include "drives/DrivePicture.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "windowkit/gFonts.h"

#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

const QColor kBlack(0, 0, 0), kGrey(128, 128, 128);

class Painting : public ::testing::Test {
 protected:
  void SetUp() override { gDrives.RemoveAllItems(); }
  void TearDown() override { gDrives.RemoveAllItems(); }
  gDriveTypeValueClassRef Add(const QString& name, QList<QPair<QString, QString>> props) {
    auto record = std::make_shared<gDriveTypeValueClass>(name);
    for (const auto& [k, v] : props) record->SetProperty(k, v);
    gDrives.AddItem(record);
    return record;
  }
  platform::MountedVolume Volume(const char* bsd, const char* name) {
    platform::MountedVolume v;
    v.bsdName = QString::fromLatin1(bsd);
    v.displayName = QString::fromLatin1(name);
    v.mountPoint = QStringLiteral("/Volumes/") + v.displayName;
    return v;
  }
  // The baseline of line n (from 1) of a block starting at y in the banner font.
  static double Line(int y, int n) {
    RecordingDevice device;
    return y + (n - 1) * QFontMetrics(gFonts::System(12), &device).lineSpacing();
  }

  std::shared_ptr<FakeDriveQueries> fake = std::make_shared<FakeDriveQueries>();
  FakeDriveQueriesGuard guard{fake};
};

TEST_F(Painting, BannerOfAWholeDisk) {
  fake->volumes = {Volume("disk1s2", "Alpha"), Volume("disk10s1", "Other"), Volume("disk1s3", "Beta")};
  auto disk = Add(QStringLiteral("disk1"), {{"Size", "67108864"}, {"Drive Title", "Disk Image"}, {"Percentage", "45%"}});
  RecordingDevice device;
  {
    QPainter g(&device);
    disk->DrawData(g);
  }
  const DrawnText* names = device.Find(QStringLiteral("Alpha"));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->text, "Alpha, Beta");  // not the volume of disk10
  EXPECT_TRUE(names->bold);
  EXPECT_DOUBLE_EQ(names->at.y(), Line(15, 2));
  const DrawnText* device3 = device.Find(QStringLiteral("/dev/disk1"));
  ASSERT_TRUE(device3);
  EXPECT_EQ(device3->text, "/dev/disk1");
  EXPECT_DOUBLE_EQ(device3->at.y(), Line(15, 3));
  EXPECT_DOUBLE_EQ(device3->at.x(), 70);
  const DrawnText* size = device.Find(QStringLiteral("Total Size"));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->text, "Total Size 64.0 MB");  // no percentage on a whole disk
  EXPECT_DOUBLE_EQ(size->at.y(), Line(15, 4));
  ASSERT_TRUE(device.Find(QStringLiteral("Disk Image")));
  EXPECT_DOUBLE_EQ(device.Find(QStringLiteral("Disk Image"))->at.y(), Line(15, 5));
  EXPECT_EQ(size->colour, kBlack);  // a whole disk is never grey
  EXPECT_FALSE(device.Find(QStringLiteral("S.M.A.R.T.")));
  ASSERT_FALSE(device.images.isEmpty());
  EXPECT_EQ(device.images.front(), QRectF(0, 15, 64, 64));
}

TEST_F(Painting, BannerNamesTheSystemsOwnNodeBesideTheDiskName) {
  const struct {
    const char* node;
    const char* shown;
  } cases[] = {{"/dev/loop0", "/dev/disk91 (loop0)"}, {"/dev/disk91", "/dev/disk91"}, {"", "/dev/disk91"}};
  for (const auto& c : cases) {
    gDrives.RemoveAllItems();
    auto disk = Add(QStringLiteral("disk91"), {{"Size", "67108864"}, {"Kernel Node", c.node}});
    RecordingDevice device;
    {
      QPainter g(&device);
      disk->DrawData(g);
    }
    const DrawnText* line = device.Find(QStringLiteral("/dev/disk91"));
    ASSERT_TRUE(line) << c.node;
    EXPECT_EQ(line->text, QString::fromLatin1(c.shown));
  }
}

TEST_F(Painting, BannerOfAnUnmountedPartitionWithHealth) {
  auto part = Add(QStringLiteral("disk2s1"), {{"Size", "1048576"}, {"Percentage", "12%"}, {"DisplayName", "Stored"},
                                              {"SMART Status", "Verified"}});
  RecordingDevice device;
  {
    QPainter g(&device);
    part->DrawData(g);
  }
  const DrawnText* size = device.Find(QStringLiteral("Total Size"));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->text, "Total Size 1.0 MB 12%");
  EXPECT_EQ(size->colour, kGrey);
  EXPECT_DOUBLE_EQ(size->at.y(), Line(7, 4));  // a health line moves the block up
  ASSERT_TRUE(device.Find(QStringLiteral("S.M.A.R.T. Verified")));
  EXPECT_DOUBLE_EQ(device.Find(QStringLiteral("S.M.A.R.T."))->at.y(), Line(7, 6));
  ASSERT_TRUE(device.Find(QStringLiteral("Stored")));
  EXPECT_TRUE(device.Find(QStringLiteral("Stored"))->bold);
}

// The check and defragment windows' banners: a volume that is not mounted
// is named by the label the system recorded; a mounted one by its mount.
TEST_F(Painting, BannerOfAnUnmountedVolumeNamesItByItsRecordedLabel) {
  auto part = Add(QStringLiteral("disk2s2"), {{"Size", "1048576"}});
  fake->labels.insert(QStringLiteral("disk2s2"), QStringLiteral("Demo HD"));
  const auto bold = [&part] {
    RecordingDevice device;
    {
      QPainter g(&device);
      part->DrawData(g);
    }
    QStringList names;
    for (const DrawnText& t : device.texts)
      if (t.bold) names << t.text.trimmed();
    return names;
  };
  EXPECT_EQ(bold(), QStringList{QStringLiteral("Demo HD")});
  fake->volumes << Volume("disk2s2", "Mounted HD");
  EXPECT_EQ(bold(), QStringList{QStringLiteral("Mounted HD")});
  fake->volumes.clear();
  fake->labels.clear();
  EXPECT_EQ(bold(), QStringList{});
}

TEST_F(Painting, BannerOfARecordNotInTheListStopsAfterTheIcon) {
  gDriveTypeValueClass loose(QStringLiteral("disk3"));
  RecordingDevice device;
  {
    QPainter g(&device);
    loose.DrawData(g);
  }
  EXPECT_TRUE(device.texts.isEmpty());
  EXPECT_EQ(device.images.size(), 1);
}

TEST_F(Painting, ListRow) {
  auto disk = Add(QStringLiteral("disk4"), {{"Size", "50331648"}, {"Drive Title", "Disk Image"}});
  RecordingDevice device;
  {
    QPainter g(&device);
    disk->DrawDataSmall(g);
  }
  ASSERT_TRUE(device.Find(QStringLiteral("Disk Image")));
  EXPECT_TRUE(device.Find(QStringLiteral("Disk Image"))->bold);
  EXPECT_DOUBLE_EQ(device.Find(QStringLiteral("Disk Image"))->at.y(), 20);
  ASSERT_TRUE(device.Find(QStringLiteral("48.0 MB")));
  EXPECT_FALSE(device.Find(QStringLiteral("48.0 MB"))->bold);
  EXPECT_GT(device.Find(QStringLiteral("48.0 MB"))->at.y(), 20);
  EXPECT_EQ(device.images.front(), QRectF(8, 8, 32, 32));

  disk->SetProperty(QStringLiteral("DisplayName"), QStringLiteral("Volume Name"));
  RecordingDevice again;
  {
    QPainter g(&again);
    disk->DrawDataSmall(g);
  }
  EXPECT_TRUE(again.Find(QStringLiteral("Volume Name")));
  EXPECT_FALSE(again.Find(QStringLiteral("Disk Image")));
}

TEST_F(Painting, VolumeRowIsGreyUnlessMountedAndRefreshesNothingWithoutABadge) {
  auto whole = Add(QStringLiteral("disk5"), {{"Size", "1024"}, {"Available", "0"}});
  RecordingDevice device;
  {
    QPainter g(&device);
    whole->DrawDataSmallVolume(g, true);
  }
  ASSERT_TRUE(device.Find(QStringLiteral("/dev/disk5")));
  EXPECT_EQ(device.Find(QStringLiteral("/dev/disk5"))->colour, kGrey);
  ASSERT_TRUE(device.Find(QStringLiteral("Available")));
  EXPECT_EQ(device.Find(QStringLiteral("Available"))->text, "Available 0 Bytes");
}

TEST_F(Painting, KeyBadgeOnlyOnNestedVaultfoldMedia) {
  fake->names.insert(QStringLiteral("disk7s1"), QStringLiteral("Vaultfold Media"));
  fake->names.insert(QStringLiteral("disk7s1s1"), QStringLiteral("Vaultfold Media"));
  fake->names.insert(QStringLiteral("disk7s1s2"), QStringLiteral("Plain Media"));
  struct Case {
    const char* name;
    int pictures;
  } cases[] = {{"disk7s1", 1}, {"disk7s1s1", 2}, {"disk7s1s2", 1}};
  for (const auto& c : cases) {
    auto record = Add(QString::fromLatin1(c.name), {{"Size", "1"}});
    RecordingDevice device;
    {
      QPainter g(&device);
      record->DrawDataSmall(g);
    }
    ASSERT_EQ(device.images.size(), c.pictures) << c.name;
    if (c.pictures == 2) {
      EXPECT_EQ(device.images.at(1), QRectF(28, 28, 12, 12));
    }
  }
}

TEST_F(Painting, IconsAndTheirFallback) {
  EXPECT_FALSE(DrivePicture::ToImage(DrivePicture::Stock(QStringLiteral("InternalImage"))).isNull());
  EXPECT_TRUE(DrivePicture::ToImage(DrivePicture::Stock(QStringLiteral("NoSuchPicture"))).isNull());
  EXPECT_TRUE(DrivePicture::ToImage(QStringLiteral("garbage")).isNull());
  QImage red(4, 3, QImage::Format_ARGB32);
  red.fill(Qt::red);
  const QImage back = DrivePicture::ToImage(DrivePicture::FromImage(red));
  ASSERT_EQ(back.size(), QSize(4, 3));
  EXPECT_EQ(back.pixelColor(2, 1), QColor(Qt::red));
}

TEST_F(Painting, UpdateVolumeData) {
  auto part = Add(QStringLiteral("disk6s1"), {});
  part->UpdateVolumeData();
  EXPECT_EQ(part->GetProperty(QStringLiteral("Mounted")), "false");
  fake->volumes = {Volume("disk6s1", "Six")};
  platform::VolumeUsage usage;
  usage.valid = true;
  usage.usedBytes = 8 * 512;
  usage.availableBytes = 2 * 512;
  usage.capacity = QStringLiteral("80%");
  fake->usages.insert(QStringLiteral("/Volumes/Six"), usage);
  part->UpdateVolumeData();
  EXPECT_EQ(part->GetProperty(QStringLiteral("Mounted")), "true");
  EXPECT_EQ(part->GetProperty(QStringLiteral("DisplayName")), "Six");
  EXPECT_EQ(part->GetProperty(QStringLiteral("Used")), "4096");
  EXPECT_EQ(part->GetProperty(QStringLiteral("Available")), "1024");
  EXPECT_EQ(part->GetProperty(QStringLiteral("Percentage")), "80%");
}

}  // namespace
