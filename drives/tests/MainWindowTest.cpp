// The main window on a made-up machine: which disks it lists, the selection
// across refills, keys, the repartition call, progress, layout, and the
// change watcher's ticks.

#include "FakeDriveQueries.h"

#include "core/gOstrelleGlobals.h"
#include "drives/ListBox1.h"
#include "drives/Window1.h"
#include "drives/gDriveArbiter.h"
#include "drives/gDriveBuildDriveListClass.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "windowkit/gCanvas.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    gDrives.RemoveAllItems();
    gDriveBuildDriveListInProgress = false;
    gDriveOldDriveCount = 0;
    gDriveOldDeviceCount = 0;
    gDriveOldDeviceSignature.clear();
    gApplication_IsFront = false;  // the watcher stays quiet unless a test says otherwise
    opened.clear();
    Window1::RepartitionWindowHook() = [this](const QString& name) { opened.push_back(name); };
    Window1::NoDevicesHook() = [this] { ++noDevices; };
    window = new Window1;
  }
  void TearDown() override {
    delete window.data();
    gDrives.RemoveAllItems();
  }
  // A record in gDrives and its node on the fake machine.
  void Add(const QString& name, const QString& content) {
    auto record = std::make_shared<gDriveTypeValueClass>(name);
    record->SetProperty(QStringLiteral("Content"), content);
    record->SetProperty(QStringLiteral("Size"), QStringLiteral("104857600"));
    gDrives.AddItem(record);
    fake->nodes.push_back(QStringLiteral("/dev/") + name);
  }
  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < window->ListBox1_->count(); ++i) rows.push_back(window->ListBox1_->item(i)->text());
    return rows;
  }
  void Key(int key, const QString& text, QWidget* target = nullptr) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target ? target : window->ListBox1_, &press);
  }

  std::shared_ptr<FakeDriveQueries> fake = std::make_shared<FakeDriveQueries>();
  FakeDriveQueriesGuard guard{fake};
  QPointer<Window1> window;
  QStringList opened;
  int noDevices = 0;
};

TEST_F(MainWindow, ListsPartitionableWholeDisksButNotTheStartupDisk) {
  fake->startup = QStringLiteral("disk1s2");
  Add(QStringLiteral("disk1"), QStringLiteral("GUID_partition_scheme"));  // holds "/"
  Add(QStringLiteral("disk1s2"), QStringLiteral("Apple_HFS"));
  Add(QStringLiteral("disk2"), QStringLiteral("Apple_partition_map"));
  Add(QStringLiteral("disk3"), QStringLiteral("apple_partition_scheme"));
  Add(QStringLiteral("disk4"), QStringLiteral("FDisk_partition_scheme"));
  Add(QStringLiteral("disk10"), QStringLiteral("GUID_partition_scheme"));
  Add(QStringLiteral("disk10s1"), QStringLiteral("GUID_partition_scheme"));
  Add(QStringLiteral("disk10s1s1"), QStringLiteral("GUID_partition_scheme"));
  window->UpdateData();
  EXPECT_EQ(Rows(), QStringList({"disk2", "disk3", "disk10"}));
  EXPECT_EQ(window->ListBox1_->currentRow(), 0);
  EXPECT_EQ(window->Rollover[0]->text(), "Korvane");
  EXPECT_EQ(window->Rollover[1]->text(), "Select the device you want to work with from the list.");
}

TEST_F(MainWindow, EmptyListHasNoSelectionAndOpensNothing) {
  gDriveOldDriveCount = 7;
  window->UpdateData();
  EXPECT_EQ(window->ListBox1_->count(), 0);
  EXPECT_EQ(window->ListBox1_->currentRow(), -1);
  window->OpenSelected();
  Key(Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(gDriveOldDriveCount, 7);
}

TEST_F(MainWindow, DisksThatCannotBeReadAreNamedInsteadOfAnEmptyList) {
  fake->unreadable = {QStringLiteral("disk91 (/dev/loop0)")};
  window->UpdateData();
  EXPECT_EQ(window->ListBox1_->count(), 0);
  EXPECT_TRUE(window->Rollover[1]->text().contains(QStringLiteral("disk91 (/dev/loop0)")));
  // Once a disk can be listed, the usual prompt is back.
  Add(QStringLiteral("disk2"), QStringLiteral("GUID_partition_scheme"));
  window->UpdateData();
  EXPECT_EQ(window->Rollover[1]->text(), "Select the device you want to work with from the list.");
}

TEST_F(MainWindow, SelectionFollowsTheRowPosition) {
  for (int i = 1; i <= 5; ++i) Add(QStringLiteral("disk%1").arg(i), QStringLiteral("GUID_partition_scheme"));
  window->UpdateData();
  window->ListBox1_->setCurrentRow(2);
  gDrives.RemoveItem(QStringLiteral("disk1"));
  window->UpdateData();
  EXPECT_EQ(window->ListBox1_->currentRow(), 2);
  EXPECT_EQ(window->ListBox1_->currentItem()->text(), "disk4");
  gDrives.RemoveItem(QStringLiteral("disk2"));
  gDrives.RemoveItem(QStringLiteral("disk3"));
  window->UpdateData();
  EXPECT_EQ(Rows(), QStringList({"disk4", "disk5"}));
  EXPECT_EQ(window->ListBox1_->currentRow(), 0);
}

TEST_F(MainWindow, KeysAndButtons) {
  Add(QStringLiteral("disk2"), QStringLiteral("GUID_partition_scheme"));
  Add(QStringLiteral("disk3"), QStringLiteral("GUID_partition_scheme"));
  window->UpdateData();
  window->ListBox1_->setCurrentRow(1);
  struct Case {
    int key;
    const char* text;
    bool opens;
    bool rescans;
  } cases[] = {
      {Qt::Key_R, "r", false, true},          {Qt::Key_R, "R", false, true},
      {Qt::Key_Return, "\r", true, true},     {Qt::Key_J, "\n", true, true},
      {Qt::Key_Enter, "\r", false, false},    {Qt::Key_X, "x", false, false},
  };
  for (const auto& c : cases) {
    opened.clear();
    gDriveOldDriveCount = 5;
    Key(c.key, QString::fromLatin1(c.text));
    EXPECT_EQ(opened, c.opens ? QStringList({"disk3"}) : QStringList()) << c.text;
    EXPECT_EQ(gDriveOldDriveCount == 0, c.rescans) << c.text;
  }
  // Keys typed while the list does not have the focus reach the window.
  opened.clear();
  Key(Qt::Key_Return, QStringLiteral("\r"), window);
  EXPECT_EQ(opened, QStringList({"disk3"}));

  opened.clear();
  gDriveOldDriveCount = 5;
  window->buttons[1]->DoAction();
  EXPECT_EQ(gDriveOldDriveCount, 0);
  EXPECT_TRUE(opened.isEmpty());
  window->buttons[2]->DoAction();
  EXPECT_EQ(opened, QStringList({"disk3"}));
  emit window->ListBox1_->itemDoubleClicked(window->ListBox1_->item(0));
  EXPECT_EQ(opened, QStringList({"disk3", "disk3"}));
}

TEST_F(MainWindow, RowsAndTheEmptyAreaBelowThemAlternate) {
  Add(QStringLiteral("disk2"), QStringLiteral("GUID_partition_scheme"));
  window->show();
  window->UpdateData();
  QApplication::processEvents();
  const QImage shot = window->ListBox1_->viewport()->grab().toImage();
  auto middle = [](const QImage& picture) { return picture.pixelColor(picture.width() / 2, picture.height() / 2); };
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
  };
  const int h = ListBox1::kRowHeight;
  // Row 0 is selected; the positions past it alternate dark, light, dark.
  EXPECT_TRUE(near(shot.pixelColor(shot.width() - 4, h / 2), middle(backshaded())));
  EXPECT_TRUE(near(shot.pixelColor(shot.width() - 4, h + h / 2), middle(backdark())));
  EXPECT_TRUE(near(shot.pixelColor(shot.width() - 4, 2 * h + h / 2), middle(backlight())));
  EXPECT_TRUE(near(shot.pixelColor(shot.width() - 4, 3 * h + h / 2), middle(backdark())));
  EXPECT_FALSE(near(middle(backdark()), middle(backlight())));
}

TEST_F(MainWindow, IconStaysCentredWhenResized) {
  window->show();
  window->resize(800, 700 + (window->height() - 550));
  QApplication::processEvents();
  EXPECT_EQ(window->GroupBox1->width(), 558);
  EXPECT_EQ(window->appicon->x(), 455);
  EXPECT_EQ(window->appicon->y(), 150);
  EXPECT_EQ(window->GroupBox2->geometry(), QRect(1, 450, 597, 98));
  // Both frames end inside the form, so their right and bottom borders show.
  const QSize form = window->centralWidget()->size();
  for (const QGroupBox* box : {window->GroupBox1, window->GroupBox2}) {
    EXPECT_LT(box->geometry().right(), form.width() - 1);
    EXPECT_LT(box->geometry().bottom(), form.height() - 1);
  }
  EXPECT_EQ(window->buttons[2]->x(), 716);
  EXPECT_EQ(window->buttons[0]->x(), 36);
}

TEST_F(MainWindow, BuildFillsTheListAndShowsProgress) {
  fake->AddMedium(QStringLiteral("disk4"), 64e6, QStringLiteral("GUID_partition_scheme"),
                  QStringLiteral("Apple UDIF read-write Media"));
  fake->AddMedium(QStringLiteral("disk4s1"), 40e6, QStringLiteral("48465300-0000-11AA-AA11-00306543ECAC"));
  fake->AddMedium(QStringLiteral("disk5"), 48e6, QStringLiteral("Apple_partition_scheme"), QStringLiteral("Disk Media"));
  gDriveBuildDriveListClass* thread = window->gDriveBuildDriveListClass1;
  QSignalSpy start(thread, &gDriveBuildDriveListClass::Start);
  QSignalSpy complete(thread, &gDriveBuildDriveListClass::Complete);
  QSignalSpy devices(thread, &gDriveBuildDriveListClass::GotDevice);
  thread->Run();
  EXPECT_TRUE(gDriveBuildDriveListInProgress);
  EXPECT_EQ(window->Rollover[0]->text(), "Searching");
  thread->Run();  // dropped while the first runs
  EXPECT_EQ(start.count(), 1);
  ASSERT_TRUE(complete.wait(10000));
  EXPECT_FALSE(gDriveBuildDriveListInProgress);
  EXPECT_EQ(complete.count(), 1);
  EXPECT_EQ(Rows(), QStringList({"disk4", "disk5"}));
  EXPECT_EQ(gDrive_GetDriveRecord(QStringLiteral("disk4"))->GetProperty(QStringLiteral("Drive Title")), "Disk Image");
  EXPECT_EQ(gDrive_GetDriveRecord(QStringLiteral("disk5"))->GetProperty(QStringLiteral("Drive Title")), "Disk");
  EXPECT_EQ(devices.count(), 3 + 3 * 2);
  EXPECT_EQ(window->Rollover[0]->text(), "Korvane");
  EXPECT_EQ(window->ProgressBar1->value(), 0);
  EXPECT_EQ(window->ProgressBar1->maximum(), 13);
  EXPECT_EQ(noDevices, 0);
}

TEST_F(MainWindow, EmptyBuildShowsTheMessageOnceThenCompletes) {
  fake->AddMedium(QStringLiteral("disk4"), 1000, QString());
  QSignalSpy complete(window->gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Complete);
  window->gDriveBuildDriveListClass1->Run();
  ASSERT_TRUE(complete.wait(10000));
  EXPECT_EQ(noDevices, 1);
  EXPECT_EQ(window->ListBox1_->count(), 0);
}

TEST_F(MainWindow, AFailedBuildEndsWithoutCompleteAndLeavesTheListAlone) {
  Add(QStringLiteral("disk2"), QStringLiteral("GUID_partition_scheme"));
  fake->failRecords = true;
  auto* thread = window->gDriveBuildDriveListClass1;
  QSignalSpy complete(thread, &gDriveBuildDriveListClass::Complete);
  thread->Run();
  QTRY_VERIFY_WITH_TIMEOUT(!gDriveBuildDriveListInProgress, 10000);
  EXPECT_EQ(complete.count(), 0);
  EXPECT_EQ(gDrives.GetItemCount(), 0);
  EXPECT_EQ(noDevices, 0);
  // The next request builds again.
  fake->failRecords = false;
  thread->Run();
  EXPECT_TRUE(complete.wait(10000));
}

TEST_F(MainWindow, RecordsOfVanishedNodesGoWhenTheWindowIsActivated) {
  Add(QStringLiteral("disk1"), QStringLiteral("GUID_partition_scheme"));
  Add(QStringLiteral("disk10"), QStringLiteral("GUID_partition_scheme"));
  fake->nodes.removeAll(QStringLiteral("/dev/disk1"));
  gDrive_CleanDriveList();
  ASSERT_EQ(gDrives.GetItemCount(), 0);
  EXPECT_EQ(gDrives.GetItemByIndex(0)->name, "disk10");
}

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    gDriveBuildDriveListInProgress = false;
    gDriveOldDriveCount = 0;
    gDriveOldDeviceCount = 0;
    gDriveOldDeviceSignature.clear();
    gApplication_IsFront = true;
    arbiter.OpenWindows = [this] { return windows; };
    main.setWindowTitle(QStringLiteral("Korvane"));
    second.setWindowTitle(QStringLiteral("disk2"));
  }
  void TearDown() override { gApplication_IsFront = false; }

  std::shared_ptr<FakeDriveQueries> fake = std::make_shared<FakeDriveQueries>();
  FakeDriveQueriesGuard guard{fake};
  gDriveArbiter arbiter;
  QWidget main, second;
  QList<QWidget*> windows{&main};
};

TEST_F(Watcher, RebuildsOnceWhenACountChanges) {
  QSignalSpy builds(&arbiter, &gDriveArbiter::BuildDriveList);
  EXPECT_EQ(arbiter.interval(), 500);
  arbiter.Tick();  // the first comparison always finds a change
  EXPECT_EQ(builds.count(), 1);
  EXPECT_EQ(arbiter.interval(), 3000);
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 1);
  fake->devices = 5;  // a disk was attached
  arbiter.Tick();
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 2);
  fake->mounts = 9;  // a volume was mounted, no new node
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 3);
  gDriveOldDriveCount = 0;  // Rescan
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 4);
  EXPECT_EQ(gDriveOldDeviceCount, 5);
  EXPECT_EQ(gDriveOldDriveCount, 9);
}

TEST_F(Watcher, ADiskSwappedForOneWithTheSameCountsIsSeenAtTheNextTick) {
  QSignalSpy builds(&arbiter, &gDriveArbiter::BuildDriveList);
  fake->signature = QStringLiteral("loop0:7:0:41:131072;");
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 1);
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 1);
  // Another image on the same loop device: the same nodes, another diskseq.
  fake->signature = QStringLiteral("loop0:7:0:42:131072;");
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 2);
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 2);
  EXPECT_EQ(gDriveOldDeviceSignature, fake->signature);
}

TEST_F(Watcher, QuietInTheBackgroundOrDuringABuild) {
  QSignalSpy builds(&arbiter, &gDriveArbiter::BuildDriveList);
  gApplication_IsFront = false;
  arbiter.Tick();
  EXPECT_EQ(fake->countQueries.load(), 0);
  EXPECT_EQ(arbiter.interval(), 3000);
  gApplication_IsFront = true;
  gDriveBuildDriveListInProgress = true;
  arbiter.Tick();
  EXPECT_EQ(fake->countQueries.load(), 0);
  EXPECT_EQ(builds.count(), 0);
  // A change made during the build shows at the first tick after it.
  gDriveBuildDriveListInProgress = false;
  arbiter.Tick();
  EXPECT_EQ(builds.count(), 1);
}

TEST_F(Watcher, WithASecondWindowRunsNoCommand) {
  QSignalSpy builds(&arbiter, &gDriveArbiter::BuildDriveList);
  windows = {&main, &second};
  arbiter.Tick();
  windows = {&second, &main};
  arbiter.Tick();
  EXPECT_EQ(fake->countQueries.load(), 0);
  EXPECT_EQ(builds.count(), 0);
}

TEST_F(Watcher, BringsTheOtherWindowBackWhenTheMainWindowIsInFront) {
  second.show();
  main.show();
  main.activateWindow();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), &main);
  windows = {&main, &second};
  arbiter.Tick();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &second);
  EXPECT_EQ(fake->countQueries.load(), 0);
}

}  // namespace

TEST_F(MainWindow, VolumeMenuOpensTheCheckWindowForAnHfsVolumeOfTheSelectedDisk) {
  Add(QStringLiteral("disk2"), QStringLiteral("GUID_partition_scheme"));
  Add(QStringLiteral("disk2s1"), QStringLiteral("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"));
  Add(QStringLiteral("disk2s2"), QStringLiteral("48465300-0000-11AA-AA11-00306543ECAC"));
  Add(QStringLiteral("disk3"), QStringLiteral("Apple_partition_map"));
  Add(QStringLiteral("disk3s3"), QStringLiteral("Apple_HFS"));
  Add(QStringLiteral("disk20s2"), QStringLiteral("Apple_HFS"));
  window->UpdateData();
  QList<QPair<QString, int>> checks;
  Window1::CheckWindowHook() = [&](const QString& volume, int mode) { checks.push_back({volume, mode}); };
  window->ListBox1_->setCurrentRow(0);
  EXPECT_EQ(window->SelectedVolumes(), QStringList{QStringLiteral("disk2s2")});
  window->ListBox1_->setCurrentRow(1);
  EXPECT_EQ(window->SelectedVolumes(), QStringList{QStringLiteral("disk3s3")});

  ASSERT_NE(window->VolumeMenu, nullptr);
  emit window->VolumeMenu->aboutToShow();
  const QList<QAction*> items = window->VolumeMenu->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Verify"));
  EXPECT_EQ(items[1]->text(), QStringLiteral("Repair"));
  EXPECT_EQ(items[2]->text(), QStringLiteral("Defragment"));
  ASSERT_EQ(items[1]->menu()->actions().size(), 1);
  items[1]->menu()->actions()[0]->trigger();
  gDriveOldDriveCount = 5;
  items[0]->menu()->actions()[0]->trigger();
  EXPECT_EQ(checks, (QList<QPair<QString, int>>{{QStringLiteral("disk3s3"), 1}, {QStringLiteral("disk3s3"), 0}}));
  EXPECT_EQ(gDriveOldDriveCount, 0);
  Window1::CheckWindowHook() = nullptr;

  // Defragment: offered once its window is wired in, for the same volumes only.
  EXPECT_FALSE(items[2]->menu()->isEnabled());
  QStringList defragmented;
  Window1::DefragmentWindowHook() = [&](const QString& volume) { defragmented.push_back(volume); };
  emit window->VolumeMenu->aboutToShow();
  EXPECT_TRUE(items[2]->menu()->isEnabled());
  ASSERT_EQ(items[2]->menu()->actions().size(), 1);
  gDriveOldDriveCount = 5;
  items[2]->menu()->actions()[0]->trigger();
  window->DefragmentVolume(QStringLiteral("disk2s2"));  // not on the selected disk
  EXPECT_EQ(defragmented, QStringList{QStringLiteral("disk3s3")});
  EXPECT_EQ(gDriveOldDriveCount, 0);
  Window1::DefragmentWindowHook() = nullptr;

  // A volume that is not mounted is offered by its recorded label.
  fake->labels.insert(QStringLiteral("disk3s3"), QStringLiteral("Demo HD"));
  emit window->VolumeMenu->aboutToShow();
  ASSERT_EQ(items[0]->menu()->actions().size(), 1);
  EXPECT_EQ(items[0]->menu()->actions()[0]->text(), QStringLiteral("Demo HD (disk3s3)"));
}

// The main window carries the shared menus and its own Volume menu.
TEST_F(MainWindow, CarriesTheSharedMenus) {
  QStringList titles;
  for (QAction* a : window->menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Help"),
                                 QStringLiteral("Volume")}));
}

// The list's first build starts when the window is first shown, from the
// show itself: no event has been handled yet (the watcher has not ticked, and
// with the application not in front it would start nothing). The watcher
// takes the counts of that build as its own, and a second show builds
// nothing more.
TEST_F(MainWindow, TheFirstShowBuildsTheListAtOnce) {
  fake->AddMedium(QStringLiteral("disk4"), 64e6, QStringLiteral("GUID_partition_scheme"),
                  QStringLiteral("Apple UDIF read-write Media"));
  fake->devices = 7;
  fake->mounts = 3;
  gDriveBuildDriveListClass* thread = window->gDriveBuildDriveListClass1;
  QSignalSpy start(thread, &gDriveBuildDriveListClass::Start);
  QSignalSpy complete(thread, &gDriveBuildDriveListClass::Complete);
  QSignalSpy ticks(window->DriveArbiter, &QTimer::timeout);
  window->show();
  EXPECT_EQ(start.count(), 1);
  EXPECT_EQ(ticks.count(), 0);
  EXPECT_TRUE(gDriveBuildDriveListInProgress);
  EXPECT_EQ(gDriveOldDeviceCount, 7);
  EXPECT_EQ(gDriveOldDriveCount, 3);
  ASSERT_TRUE(complete.wait(10000));
  EXPECT_EQ(Rows(), QStringList({"disk4"}));
  window->hide();
  window->show();
  EXPECT_EQ(start.count(), 1);
}
