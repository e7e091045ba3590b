// The window on maps it could not read whole and on damaged maps, against
// the map sessions on a memory disk: every edit refused with nothing queued
// while the listing is partial, the tools' notes told once per read, and the
// messages of chains that stopped after a step that changed the disk.

#include "repartition/tests/RepartitionTestSupport.h"

#include "core/gOstrelleLanguageStrings.h"
#include "dialogs/gDriveNewPartitionWindow.h"
#include "dialogs/gDriveShiftPartitionWindow.h"
#include "partmap/GptHeader.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "windowkit/gCanvasButton.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

namespace {

const QByteArray kHfs = "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC";

// The Responder answer for the nth run (from 1) of the map tool, the real
// session for the others; every other command as `other` says.
std::function<std::optional<QList<QByteArray>>(const QString&)> NthToolRun(
    int n, QList<QByteArray> lines, std::function<std::optional<QList<QByteArray>>(const QString&)> other = {})
{
    auto runs = std::make_shared<int>(0);
    return [=](const QString& command) -> std::optional<QList<QByteArray>> {
        if (command.contains(QLatin1String("Tablewright")))
            return ++*runs == n ? std::optional(lines) : std::nullopt;
        return other ? other(command) : std::nullopt;
    };
}

}  // namespace

class PartialMap : public RepartitionBench {
protected:
    void SetUp() override
    {
        RepartitionBench::SetUp();
        // 131072 blocks: Alpha (HFS) at 2048, Beta (HFS) at 16384, free after.
        MakeDisk("GUID_partition_scheme", 512, 64u << 20, {"C 2048 8192 Alpha hfs", "C 16384 4096 Beta hfs"});
    }
    void TearDown() override
    {
        gDriveNewPartitionWindow::SetOpenedHookForTesting({});
        gDriveShiftPartitionWindow::SetOpenedHookForTesting({});
        RepartitionBench::TearDown();
    }
    void Open() { OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 64 << 20); }
    int Named(const QString& name) const { return static_cast<int>(window->List_Name.indexOf(name)); }
    int FreeAfterBeta() const { return window->FirstEntryAt(20480); }
};

TEST_F(PartialMap, EveryEditIsRefusedWithNothingQueuedWhileTheListingIsPartial)
{
    Open();
    ASSERT_TRUE(window->MapRead());
    // The next read lists Alpha and the free space after Beta, but Beta's
    // line does not parse: the listing is not whole.
    shell->Responder = NthToolRun(1, {"Mapsmith,Note,The GUID partition table is damaged: test",
                                      "Mapsmith,Command", "Mapsmith,Partition,Start",
                                      "Mapsmith,Partition,1," + kHfs + ",Alpha,2048,8192",
                                      "Mapsmith,Partition,0,,,10240,6144",
                                      "Mapsmith,Partition,2," + kHfs + ",Beta,16384,x4096",
                                      "Mapsmith,Partition,0,,,20480,110559",
                                      "Mapsmith,Partition,Finished", "Mapsmith,Command"});
    dialogs.clear();
    window->Setup_GetPartitionMap();
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(window->MapRead());
    // The read's message, with what the tool noted.
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.at(0), R::kText_UnableToReadMap() + QStringLiteral("\n\n") + R::kText_MapToolNotes()
                                 + QStringLiteral("\nThe GUID partition table is damaged: test"));
    ASSERT_GE(Named(QStringLiteral("Alpha")), 0);
    ASSERT_GE(FreeAfterBeta(), 0);
    // No entry offers an edit.
    for (int i = 0; i < window->List_Type.size(); ++i) {
        window->Setup_SelectRow(i);
        for (int b = 1; b <= 4; ++b)
            EXPECT_FALSE(window->buttons[b]->flag_enabled) << "entry " << i << " button " << b;
    }

    const auto before = DiskBytes();
    const int bashes = shell->Bashes;
    const int unmountsBefore = unmounts;
    bool dialogOpened = false;
    gDriveNewPartitionWindow::SetOpenedHookForTesting([&](gDriveNewPartitionWindow* d) {
        dialogOpened = true;
        d->close();
    });
    gDriveShiftPartitionWindow::SetOpenedHookForTesting([&](gDriveShiftPartitionWindow* d) {
        dialogOpened = true;
        d->close();
    });
    const struct {
        const char* edit;
        int entry;
        std::function<void()> run;
        bool told;  // refused with the message (Resize refuses silently)
    } edits[] = {
        {"delete", Named(QStringLiteral("Alpha")), [&] { window->Function_DeletePartition(); }, true},
        {"hide", Named(QStringLiteral("Alpha")), [&] { window->Function_HidePartition(); }, true},
        {"shift", Named(QStringLiteral("Alpha")), [&] { window->Function_MovePartition(); }, true},
        {"add", FreeAfterBeta(), [&] { window->Function_AddPartition(); }, true},
        {"resize", Named(QStringLiteral("Alpha")), [&] { window->Function_ResizePartition(); }, false},
        {"rebuild", 0, [&] { window->Function_ResetMap(); }, true},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.edit);
        dialogs.clear();
        window->Device_PartitionSelected = e.entry;
        e.run();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(dialogs, e.told ? QStringList({R::kText_MapNotRead()}) : QStringList());
        EXPECT_TRUE(window->List_Commands.isEmpty());
        EXPECT_TRUE(window->List_PCommands.isEmpty());
        EXPECT_FALSE(window->ChainRunning());
    }
    EXPECT_FALSE(dialogOpened);
    EXPECT_EQ(shell->Bashes, bashes);
    EXPECT_EQ(unmounts, unmountsBefore);
    EXPECT_EQ(DiskBytes(), before);
}

TEST_F(PartialMap, ADamagedTablesNotesAreToldOncePerReadAndItsEditsRefused)
{
    // Both header CRCs spoiled: neither copy is sound.
    for (std::uint64_t lba : {std::uint64_t(1), std::uint64_t(131071)}) {
        std::vector<std::byte> block(512);
        ASSERT_TRUE(disk->read(lba * 512, block).ok());
        block[korvane::partmap::GptHeader::kHeaderCrc] ^= std::byte {1};
        ASSERT_TRUE(disk->write(lba * 512, block).ok());
    }
    Open();
    ASSERT_TRUE(window->MapRead());
    EXPECT_GE(Named(QStringLiteral("Alpha")), 0);
    EXPECT_GE(Named(QStringLiteral("Beta")), 0);
    ASSERT_EQ(dialogs.size(), 1) << dialogs.join('|').toStdString();
    EXPECT_TRUE(dialogs.at(0).startsWith(R::kText_MapToolNotes()));
    EXPECT_EQ(dialogs.at(0).count(QLatin1String("The GUID partition table is damaged: ")), 2);
    EXPECT_TRUE(dialogs.at(0).contains(QLatin1String("header's CRC is wrong")));

    // Read again: told again, once.
    dialogs.clear();
    window->Setup_GetPartitionMap();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs.at(0).startsWith(R::kText_MapToolNotes()));

    // A delete is refused by the tool: nothing written, the refusal told,
    // the notes told once with the read after it.
    const auto before = DiskBytes();
    dialogs.clear();
    window->Setup_SelectRow(Named(QStringLiteral("Beta")));
    window->buttons_Action(1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(DiskBytes(), before);
    ASSERT_EQ(dialogs.size(), 3) << dialogs.join('|').toStdString();
    EXPECT_TRUE(dialogs.at(1).startsWith(R::kText_MapToolRefused()));
    EXPECT_TRUE(dialogs.at(2).startsWith(R::kText_MapToolNotes()));
    EXPECT_GE(Named(QStringLiteral("Beta")), 0);
}

TEST_F(PartialMap, ANewPartitionWhoseFormatFailedIsNamed)
{
    Open();
    shell->Responder = [](const QString& command) -> std::optional<QList<QByteArray>> {
        if (command.contains(QLatin1String("newfs_hfs")))
            return QList<QByteArray>({"newfs_hfs: the device could not be written", "<exit 1>"});
        return std::nullopt;
    };
    gDriveNewPartitionWindow::SetOpenedHookForTesting([](gDriveNewPartitionWindow* d) {
        d->Size_EditField->setText(QStringLiteral("40"));
        d->PopupMenu1->setCurrentIndex(0);
        d->EditField1->setText(QStringLiteral("NEW"));
        d->buttons_Action(3);
    });
    window->Setup_SelectRow(FreeAfterBeta());
    dialogs.clear();
    window->buttons_Action(1);
    ASSERT_TRUE(WaitIdle());
    // The entry was created and is named as holding no volume.
    const int created = window->FirstEntryAt(20480);
    ASSERT_GE(created, 0);
    EXPECT_EQ(window->List_Type.at(created), S::kCaption_AppleHFS());
    const QString volume = QStringLiteral("/dev/disk7s") + QString::number(window->List_Index.at(created));
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_TRUE(dialogs.last().contains(volume)) << dialogs.join('|').toStdString();
    EXPECT_TRUE(dialogs.last().contains(QLatin1String("could not be formatted")));
    EXPECT_FALSE(dialogs.last().contains(R::kText_OperationStopped()));
}

TEST_F(PartialMap, AReadThatFailsAfterACompletedShiftDoesNotSayTheDeviceIsUnaltered)
{
    Open();
    const int beta = Named(QStringLiteral("Beta"));
    const qint64 length = static_cast<qint64>(window->List_Length.at(beta));
    // Slabshift completes; the second tool run from here (the read after the rewrite)
    // ends before its listing is whole.
    shell->Responder = NthToolRun(2, {"Mapsmith,Command", "Mapsmith,Partition,Start", "<exit 1>"},
                                  [length](const QString& command) -> std::optional<QList<QByteArray>> {
                                      if (!command.contains(QLatin1String("Slabshift")))
                                          return std::nullopt;
                                      const QByteArray n = QByteArray::number(length);
                                      return QList<QByteArray>({"Slabcopy,MoveRight," + n + "," + n});
                                  });
    gDriveShiftPartitionWindow::SetOpenedHookForTesting([](gDriveShiftPartitionWindow* d) { d->buttons_Action(1); });
    window->Setup_SelectRow(beta);
    dialogs.clear();
    window->buttons_Action(3);
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs.last(), R::kText_UnableToReadMapAgain()) << dialogs.join('|').toStdString();
    for (const QString& d : dialogs)
        EXPECT_FALSE(d.contains(QLatin1String("has not been altered"))) << d.toStdString();
    // The rewrite did run: the entry stands at the end of the free space.
    EXPECT_TRUE(shell->ToolInput.join('|').contains(QStringLiteral("d 2 0 0 0"))) << shell->ToolInput.join('|').toStdString();
}
