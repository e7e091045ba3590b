// As root, on a loop disk holding a fragmented HFS+ volume: the defragment
// window with the real privileged shell, the Extentor and disktool of this
// build (through the support folder), as the resize chain runs it. The map
// is drawn before and during the run; afterwards the volume has one free run
// at its end, every file reads back as built (sleuthkit's icat, 7-Zip) and
// Extentor's verify finds nothing. A cancel stops the run at a pause and
// leaves a consistent volume.

#include "DefragLoopDisk.h"

#include "core/gOstrelleGlobals.h"
#include "defrag/gDriveDefragmentWindow.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxMountQueries.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace korvane::extentor::test;

std::string BinaryDir()
{
    return std::getenv("KORVANE_BINARY_DIR") ? std::getenv("KORVANE_BINARY_DIR") : ".";
}

const QRgb kFreeColour = qRgb(0x38, 0x37, 0x3F);

// Units of the picture that show free blocks, and the first of them.
struct MapCount {
    qint64 free = 0;
    qint64 firstFree = -1;
    qint64 usedAfterFirstFree = 0;
};
MapCount Count(const QImage& picture, qint64 units)
{
    MapCount c;
    for (qint64 u = 0; u < units; ++u) {
        const bool free = picture.pixel(static_cast<int>(u % picture.width()), static_cast<int>(u / picture.width())) ==
                          kFreeColour;
        if (free) {
            ++c.free;
            if (c.firstFree < 0)
                c.firstFree = u;
        } else if (c.firstFree >= 0) {
            ++c.usedAfterFirstFree;
        }
    }
    return c;
}

class DefragRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for loop devices";
        for (const char* tool : {"losetup", "sgdisk", "icat", "fls", "7zz", "timeout"})
            if (!korvane::testing::haveProgram(tool))
                GTEST_SKIP() << tool << " is not installed";
        for (const char* tool : {"/tools/extentor/Extentor", "/tools/commands/disktool/disktool"})
            if (::access((BinaryDir() + tool).c_str(), X_OK) != 0)
                GTEST_SKIP() << tool << " is not built";
        ASSERT_TRUE(prefs.isValid());
        platform::testing::SetPreferencesFolder(prefs.path());
        platform::testing::SetSupportFolder(QString::fromStdString(BinaryDir() + "/tools/extentor/"));
        Global_SetCommandPrefixes(true);
        platform::testing::SetMountQueries(std::make_shared<platform::LinuxMountQueries>(
            nullptr, QString::fromStdString(BinaryDir() + "/tools/commands/disktool/")));
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            messages.push_back(d->StaticText1->text().toStdString());
            QTimer::singleShot(0, d, [d] { d->buttons[0]->DoAction(); });
        });
    }
    void TearDown() override
    {
        gDriveDefragmentWindow::SetOpenedHookForTesting(nullptr);
        gDialogTesting::SetDialogObserver({});
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetSupportFolder(std::nullopt);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
    }

    QTemporaryDir prefs;
    std::vector<std::string> messages;
};

TEST_F(DefragRoot, AutomaticDefragmentPacksTheVolumeAndKeepsEveryFile)
{
    TempFolder tmp;
    DefragLoopDisk disk(tmp.path());
    ASSERT_TRUE(disk.ok()) << disk.error;
    ASSERT_GE(FreeRuns(disk.partition).size(), 10u) << "the fixture must be fragmented";
    disk.ExpectFilesIntact(tmp.path(), "before");
    const std::uint32_t total = static_cast<std::uint32_t>(HeaderField(disk.partition, "totalBlocks"));

    // The map as the window has it when Start is offered, and after a few moves.
    QImage before, during;
    gDriveDefragmentWindow::SetOpenedHookForTesting([&](gDriveDefragmentWindow* w) {
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [&, w] {
            if (before.isNull() && w->mapready)
                before = w->bitmap;
            if (during.isNull() && w->executing && w->moves >= 5)
                during = w->bitmap;
        });
        poll->start(1);
    });
    gDriveDefragmentWindow window;
    window.Constructor(disk.volume, true);
    EXPECT_TRUE(window.success);
    EXPECT_FALSE(window.cancelled);
    EXPECT_FALSE(window.fataldiskerror);
    EXPECT_TRUE(window.completed);
    EXPECT_GT(window.moves, 20);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(window.totalblocks, total);
    EXPECT_EQ(window.factor, 1);

    // The volume: one free run, at its end; the verify finds nothing.
    const auto runs = FreeRuns(disk.partition);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first + runs[0].second, total);
    ExpectVerifies(disk.partition, "after the window's defragment");
    disk.ExpectFilesIntact(tmp.path(), "after the window's defragment");

    // The map: fragments before, a change during, one free run at the end after.
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(during.isNull());
    ASSERT_FALSE(window.bitmap.isNull());
    // With 512-byte blocks the alternate header lies in block total - 2.
    const qint64 units = total - 2;
    const MapCount b = Count(before, units), d = Count(during, units), a = Count(window.bitmap, units);
    EXPECT_GT(b.usedAfterFirstFree, 1000) << "the map before shows no fragments";
    EXPECT_NE(during, before);
    EXPECT_LT(d.usedAfterFirstFree, b.usedAfterFirstFree);
    EXPECT_EQ(a.usedAfterFirstFree, 0) << "the final map has more than one free run";
    EXPECT_EQ(a.firstFree, runs[0].first);
    // The final picture is the volume's own bitmap, unit for unit.
    const std::string out = Tool(disk.partition, {"3", "1"});
    std::string hex;
    for (auto at = out.find("Bitmap,Content,"); at != std::string::npos; at = out.find("Bitmap,Content,", at + 1))
        hex += out.substr(at + 15, out.find('\n', at) - at - 15);
    const QByteArray bits = QByteArray::fromHex(QByteArray::fromStdString(hex));
    ASSERT_GE(bits.size() * 8, total);
    qint64 wrong = 0;
    for (qint64 u = 0; u < total; ++u) {
        const bool used = (static_cast<unsigned char>(bits[u / 8]) >> (7 - u % 8)) & 1;
        const QRgb shown = window.bitmap.pixel(static_cast<int>(u % window.bitmap.width()),
                                               static_cast<int>(u / window.bitmap.width()));
        if (used == (shown == kFreeColour))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "units the final map shows wrongly";
}

TEST_F(DefragRoot, CancelStopsAtThePauseAndLeavesAConsistentVolume)
{
    TempFolder tmp;
    DefragLoopDisk disk(tmp.path());
    ASSERT_TRUE(disk.ok()) << disk.error;
    const std::size_t runsBefore = FreeRuns(disk.partition).size();
    bool refused = false;
    gDriveDefragmentWindow::SetOpenedHookForTesting([&](gDriveDefragmentWindow* w) {
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [&, w, poll] {
            if (!w->executing || w->moves < 3)
                return;
            poll->stop();
            w->close();  // refused while the engine runs: a cancel
            refused = w->isVisible() && w->cancelled;
        });
        poll->start(1);
    });
    gDriveDefragmentWindow window;
    window.Constructor(disk.volume, true);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(window.cancelled);
    EXPECT_FALSE(window.success);
    EXPECT_FALSE(window.completed);
    EXPECT_TRUE(window.finishedmarker) << "the engine was not left to end by itself";
    // Stopped part way: some moves made, not all.
    const std::size_t runsAfter = FreeRuns(disk.partition).size();
    EXPECT_GT(runsAfter, 1u);
    EXPECT_LE(runsAfter, runsBefore);
    ExpectVerifies(disk.partition, "after a cancel");
    disk.ExpectFilesIntact(tmp.path(), "after a cancel");
}

} // namespace
