// The whole drive list on a Mac OS X machine as its tools describe it: the
// transcripts of ioreg, ls, mount, df and disktool of a machine with an
// internal disk holding the startup volume, a USB stick, a DVD, a sparse
// image, a read-only disk image with a nested medium, a disk whose block
// size reads 0, a tiny disk and an external drive.

#include "platform/darwin/DarwinDriveQueries.h"
#include "ScriptedRunner.h"

#include "drives/ListBox1.h"
#include "drives/Window1.h"
#include "drives/gDriveBuildDriveListClass.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"

#include <gtest/gtest.h>

namespace {

QString Path(const char* name) { return QStringLiteral(KORVANE_DARWIN_TRANSCRIPTS "/") + QLatin1String(name); }

class DarwinMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    runner = std::make_shared<platform::ScriptedRunner>();
    ASSERT_TRUE(runner->answerFromFile(QStringLiteral("ioreg -c IOMedia -w 0"), Path("ioreg-IOMedia-machine.txt")));
    ASSERT_TRUE(runner->answerFromFile(QStringLiteral("ioreg -c ATADeviceNub -w 0"), Path("ioreg-ATADeviceNub.txt")));
    ASSERT_TRUE(runner->answerFromFile(QStringLiteral("/bin/sh -c ls /dev/disk*"), Path("ls-dev-disk-machine.txt")));
    ASSERT_TRUE(runner->answerFromFile(QStringLiteral("mount"), Path("mount-machine.txt")));
    ASSERT_TRUE(runner->answerFromFile(QStringLiteral("df /Volumes/USB Stick"), Path("df-512.txt")));
    ASSERT_TRUE(runner->answerFromFile(QStringLiteral("df /Volumes/Passport"), Path("df-passport.txt")));
    runner->answers.insert(QStringLiteral("disktool -g disk1s2"), QStringLiteral("The volume encoding is 0\n"));
    platform::testing::SetDriveQueries(std::make_shared<platform::DarwinDriveQueries>(runner));
    gDrives.RemoveAllItems();
  }
  void TearDown() override {
    platform::testing::SetDriveQueries(nullptr);
    gDrives.RemoveAllItems();
  }
  QString Get(const char* name, const char* key) {
    const auto record = gDrives.GetItem(QString::fromLatin1(name));
    return record ? record->GetProperty(QString::fromLatin1(key)) : QStringLiteral("<none>");
  }

  std::shared_ptr<platform::ScriptedRunner> runner;
};

TEST_F(DarwinMachine, TheMainWindowsBuild) {
  gDriveBuildDriveListClass::Options options;
  options.minsize = 200000;  // the main window's
  gDriveBuildDriveListClass::Build(gDrives, options, {});
  QStringList names;
  for (int i = 0; i <= gDrives.GetItemCount(); ++i) names.push_back(gDrives.GetItemByIndex(i)->name);
  EXPECT_EQ(names, QStringList({"disk0", "disk0s1", "disk0s2", "disk1", "disk1s2", "disk4", "disk4s1", "disk11",
                                "disk11s2"}));

  EXPECT_EQ(Get("disk0", "Drive Title"), "FUJITSU MHZ2250BH FFS G1");
  EXPECT_EQ(Get("disk0s2", "Serial"), "NW0BT7525A1V");
  EXPECT_EQ(Get("disk0", "IconImage"), "picture:InternalImage");
  EXPECT_EQ(Get("disk1", "IconImage"), "picture:RemovableImage");
  EXPECT_EQ(Get("disk1", "Drive Title"), "SanDisk Cruzer");
  EXPECT_EQ(Get("disk1s2", "DisplayName"), "USB Stick");
  EXPECT_EQ(Get("disk1s2", "Used"), QString::number(3600000.0 * 512, 'f', 0));
  EXPECT_EQ(Get("disk1s2", "Available"), QString::number(4231424.0 * 512, 'f', 0));
  EXPECT_EQ(Get("disk1s2", "Percentage"), "46%");
  EXPECT_EQ(Get("disk4", "Drive Title"), "Disk Image");
  EXPECT_EQ(Get("disk4", "IconImage"), "picture:iconmountedimage");
  EXPECT_EQ(Get("disk4s1", "Writable"), "No");
  EXPECT_EQ(Get("disk11s2", "Writable"), "No");
  EXPECT_EQ(Get("disk11s2", "Percentage"), "50%");
  EXPECT_EQ(Get("disk11", "Serial"), "");
  EXPECT_EQ(Get("disk0", "IOBusyInterest"), "");
  EXPECT_EQ(Get("disk0", "Size"), "250059350016");

  Window1::NoDevicesHook() = [] {};
  Window1 window;
  window.UpdateData();
  QStringList rows;
  for (int i = 0; i < window.ListBox1_->count(); ++i) rows.push_back(window.ListBox1_->item(i)->text());
  // disk0 holds the startup volume.
  EXPECT_EQ(rows, QStringList({"disk1", "disk4", "disk11"}));
}

}  // namespace
