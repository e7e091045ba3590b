// Rebuild against the map sessions on a memory disk: the commands it sends,
// what it refuses, the question that names the entries a new scheme cannot
// carry, and the numbers it writes.

#include "repartition/tests/RepartitionTestSupport.h"

#include "core/gOstrelleLanguageStrings.h"
#include "repartition/ChooseFormat.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"
#include "windowkit/Global_Dialog.h"
#include "platform/MountQueries.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

// Rebuilds partition maps through the window's own button and checks the commands sent, the
// listing read afterwards and, where nothing may change, the bytes of the disk. A test makes a
// disk, opens the window on it and calls Press, which answers the chooser and waits until the
// chain is idle. Press resets just chooserShown; dialogs, tool runs and unmounts keep counting, so
// tests clear them or note their value first. Number formatting, backup room and unmount lines are
// checked on a bare window, without running a chain.
class Rebuild : public RepartitionBench {
protected:
    // Presses Rebuild and answers the chooser with that scheme (0 Apple, 1 GUID).
    void Press(int form, bool ok = true)
    {
        chooserShown = false;
        QTimer poll;
        poll.setInterval(5);
        // Runs from the event loop while the chooser is open. When the rebuild is refused no sheet
        // appears, and chooserShown stays false.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            ChooseFormat* sheet = window->findChild<ChooseFormat*>();
            if (!sheet || !sheet->isVisible())
                return;
            chooserShown = true;
            sheet->format[form]->setChecked(true);
            sheet->buttons[ok ? 2 : 1]->DoAction();
        });
        poll.start();
        window->buttons_Action(0);
        // The wait belongs in here: the timer and the values its lambda refers to end with this
        // call. A failed ASSERT leaves Press but not the test that called it.
        ASSERT_TRUE(WaitIdle());
    }
    bool chooserShown = false;
};

TEST_F(Rebuild, GuidToAppleRecreatesEveryEntryInPlace)
{
    // 16 MiB in 512-byte blocks is 32768 blocks, the size the "s" command must carry. The three
    // types make the translation to Apple names visible.
    MakeDisk("GUID_partition_scheme", 512, 16u << 20, {"C 2048 8192 Alpha hfs", "C 16384 4096 Beta hide", "C 24576 2048 Gamma ufs"});
    OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 16 << 20);
    const int runs = shell->ToolRuns;
    Press(0);
    EXPECT_TRUE(chooserShown);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
    ASSERT_EQ(shell->ToolRuns, runs + 2);  // the rebuild, then the read
    EXPECT_TRUE(shell->LinesRun.at(1).contains(QLatin1String("/Mapwright /dev/rdisk7 && echo COMPLETED")));
    // The initialise first: a damaged map takes no other command before it.
    EXPECT_EQ(shell->ToolInput.mid(2, 6),
              QStringList({"i 0 0 0 0", "s 32768 0 0 0", "C 2048 8192 Partition Apple_HFS",
                           "C 16384 4096 Partition Hidden_HFS", "C 24576 2048 Partition Apple_UFS", "q 0 0 0 0"}));
    EXPECT_EQ(window->Device_Kind, QStringLiteral("Apple_partition_scheme"));
    EXPECT_EQ(window->windowTitle(), S::kCaption_PDiskFormat());
    // The map read again with Mapwright holds the three in place.
    for (double start : {2048.0, 16384.0, 24576.0})
        EXPECT_GE(window->FirstEntryAt(start), 0) << start;
    // The hidden entry must still be hidden after the change of scheme, not turn into a plain HFS
    // one.
    EXPECT_EQ(window->List_Type.at(window->FirstEntryAt(16384)), S::kCaption_Hidden());
}

TEST_F(Rebuild, RefusedUntilTheMapHasBeenRead)
{
    MakeDisk("GUID_partition_scheme", 512, 16u << 20, {"C 2048 8192 Alpha hfs"});
    OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 16 << 20);
    // The first read succeeded; refusing the password makes the next one fail, which must take
    // back the window's right to rebuild even though a map was read earlier.
    shell->RefusePassword = true;
    window->Setup_GetPartitionMap();
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(window->MapRead());
    dialogs.clear();
    const auto before = DiskBytes();
    Press(0);
    // Refused before the scheme is asked for, with one message and nothing written.
    EXPECT_FALSE(chooserShown);
    EXPECT_EQ(dialogs, QStringList({R::kText_MapNotRead()}));
    EXPECT_EQ(DiskBytes(), before);
}

TEST_F(Rebuild, EntriesTheNewSchemeCannotCarryAreNamedAndCancelIsTheDefault)
{
    MakeDisk("GUID_partition_scheme", 512, 16u << 20, {"C 2048 8192 Alpha hfs"});
    OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 16 << 20);
    // The disk as the tool lists it: an EFI system partition and an unknown
    // type beside the HFS entry.
    shell->Responder = [](const QString& command) -> std::optional<QList<QByteArray>> {
        // Just the map tool's answer is replaced. The memory disk still holds Alpha alone, so the
        // listing is what the window has to judge by.
        if (!command.contains(QLatin1String("Tablewright")))
            return std::nullopt;
        return QList<QByteArray> {"Mapsmith,Command",
                                  "Mapsmith,Partition,Start",
                                  "Mapsmith,Partition,1,GPT_Part-C12A7328-F81F-11D2-BA4B-00A0C93EC93B,EFI,40,1000",
                                  "Mapsmith,Partition,2,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,Alpha,2048,8192",
                                  "Mapsmith,Partition,3,GPT_Part-0FC63DAF-8483-4772-8E79-3D69D8477DE4,Linux,12288,2048",
                                  "Mapsmith,Partition,Finished",
                                  "Mapsmith,Command"};
    };
    // The window opened before the answer was set, so it has to read again to see the three
    // entries.
    window->Setup_GetPartitionMap();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(window->MapRead());
    const auto before = DiskBytes();
    const int runs = shell->ToolRuns;
    dialogs.clear();
    // Return does not accept the question: only Cancel ends it here.
    gDialogTesting::SetDialogObserver([this](gDialogWindow* dialog) {
        dialogs << dialog->StaticText1->text();
        // Return sent to the dialog and Enter sent to its first button must both leave it open;
        // pressing button 1, Cancel, then ends it.
        QTest::keyClick(dialog, Qt::Key_Return);
        QTest::keyClick(dialog->buttons[0], Qt::Key_Enter);
        EXPECT_TRUE(dialog->isVisible());
        dialog->buttons[1]->DoAction();
    });
    Press(0);
    ASSERT_EQ(dialogs.size(), 1);
    // A type the window knows is named by its caption, an unknown one by the raw type string.
    // Alpha can be carried over, so it must not be mentioned.
    EXPECT_TRUE(dialogs.at(0).contains(QLatin1String("/dev/disk7s1 (") + S::kCaption_EFISystemPartition()))
        << dialogs.at(0).toStdString();
    EXPECT_TRUE(dialogs.at(0).contains(QLatin1String("/dev/disk7s3 (GPT_Part-0FC63DAF")));
    EXPECT_FALSE(dialogs.at(0).contains(QLatin1String("disk7s2")));
    // Cancelling leaves no trace: no tool run, no further unmount, the same bytes and the same
    // scheme.
    EXPECT_EQ(shell->ToolRuns, runs);
    EXPECT_EQ(unmounts, 2);  // opening and the read: none for the rebuild
    EXPECT_EQ(DiskBytes(), before);
    EXPECT_EQ(window->Device_Kind, QStringLiteral("GUID_partition_scheme"));
}

TEST_F(Rebuild, SizesAreWholeBlocksFlooredInSixtyFourBits)
{
    // Needs more than 32 bits: cut to 32, this number would come out as 5.
    EXPECT_EQ(gDriveRepartitionWindow::Chain_Number(8589934597.0), QStringLiteral("8589934597"));  // 2^33 + 5
    // Fractions are dropped, not rounded: 12884901888.99 loses its .99, and 32767.5 below gives
    // 32767, not 32768. A negative number becomes 0.
    EXPECT_EQ(gDriveRepartitionWindow::Chain_Number(4294967296.0 * 3 + 0.99), QStringLiteral("12884901888"));
    EXPECT_EQ(gDriveRepartitionWindow::Chain_Number(32767.5), QStringLiteral("32767"));
    EXPECT_EQ(gDriveRepartitionWindow::Chain_Number(-3), QStringLiteral("0"));
    gDriveRepartitionWindow w;
    EXPECT_EQ(w.Chain_Create(5000000000.0, 3000000000.0, QStringLiteral("Hidden"), QStringLiteral("hide")),
              QStringLiteral("C 5000000000 3000000000 Hidden hide"));
    // A disk whose size is not a whole number of blocks: the map covers the
    // whole blocks only.
    MakeDisk("GUID_partition_scheme", 512, 16u << 20, {"C 2048 8192 Alpha hfs"});
    // 300 bytes more than 32768 blocks make about 32768.59 blocks. Device_TotalBlocks keeps the
    // fraction, so the flooring has to happen when the command is written.
    OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 16 * 1048576.0 + 300);
    EXPECT_GT(window->Device_TotalBlocks, 32768.0);
    // GUID to GUID: choosing the scheme the disk already has still rebuilds the map.
    Press(1);
    EXPECT_TRUE(shell->ToolInput.contains(QStringLiteral("s 32768 0 0 0"))) << shell->ToolInput.join('|').toStdString();
}

TEST_F(Rebuild, GuidBackupRoomIsCountedInBlocksOfTheDisk)
{
    for (std::uint32_t bs : {512u, 4096u}) {
        SCOPED_TRACE(bs);
        gDriveRepartitionWindow w;
        w.Device_BlockSize = static_cast<qint32>(bs);
        // The backup header and its 16 KiB entry array.
        EXPECT_EQ(w.GuidBackupBlocks(), bs == 512 ? 33 : 5);
    }
}

namespace {

// Stands in for the system's mount queries, with fixed paths and two slices, so the expected lines
// do not depend on the machine running the test.
class Mounts : public platform::MountQueries {
public:
    int pid = 0;
    int arbitrationPid() override { return pid; }
    QString mountListing() override { return {}; }
    QString sliceListing(const QString&) override { return QStringLiteral("/dev/disk7s1\n/dev/disk7s2\n"); }
    platform::MountCommandWords words() override
    {
        return {QStringLiteral("/usr/local/sbin/disktool"), QStringLiteral("/usr/local/sbin/disktool"),
                QStringLiteral("/usr/local/sbin/fsck_hfs"), QStringLiteral("/media/"), QStringLiteral("hfsplus"),
                QStringLiteral("vfat")};
    }
};

}  // namespace

TEST_F(Rebuild, UnmountLinesOfAChainEndTheirBash)
{
    // The test keeps its own pointer so that it can change pid after the object is installed.
    auto mounts = std::make_shared<Mounts>();
    platform::testing::SetMountQueries(mounts);
    gDriveRepartitionWindow w;
    w.Device_Name = QStringLiteral("disk7");
    // With a pid of 0 the line is a single umount of the whole disk.
    EXPECT_EQ(w.Chain_UnmountLine(), QStringLiteral("sudo umount /dev/disk7 ; sudo -k ; exit"));
    mounts->pid = 42;
    // With a pid set, disktool is used: the slices in the reverse of their listed order, s2 before
    // s1, then the disk.
    EXPECT_EQ(w.Chain_UnmountLine(),
              QStringLiteral("sudo /usr/local/sbin/disktool -p disk7s2 ; sudo /usr/local/sbin/disktool -p disk7s1 ; "
                             "sudo /usr/local/sbin/disktool -u disk7 ; sudo -k ; exit"));
    w.Device_Name = QStringLiteral("disk7;reboot");
    // The name goes into a shell line, where ";" would begin another command, so such a name
    // yields an empty line.
    EXPECT_EQ(w.Chain_UnmountLine(), QString());
    // The object is installed for the whole process; without this, later tests would get these
    // answers.
    platform::testing::SetMountQueries(nullptr);
}

TEST_F(Rebuild, ADamagedAppleMapIsRebuiltAfreshUnderEitherScheme)
{
    for (int form : {0, 1}) {
        SCOPED_TRACE(form);
        MakeDisk("Apple_partition_scheme", 512, 16u << 20, {"C 2048 8192 Alpha Apple_HFS", "C 16384 4096 Beta Apple_HFS"});
        // Every entry gives a count one short of the entries the map holds.
        std::vector<std::byte> block(512);
        // The map's entries lie in blocks 1 to 6, one per block. The count is a big-endian 32-bit
        // number at byte 4, so byte 7 is its lowest byte and setting it turns 6 into 5.
        for (std::uint64_t e = 1; e <= 6; ++e) {
            ASSERT_TRUE(disk->read(e * 512, block).ok());
            block[7] = std::byte {5};
            ASSERT_TRUE(disk->write(e * 512, block).ok());
        }
        dialogs.clear();
        OpenWindow(QStringLiteral("Apple_partition_scheme"), 512, 16 << 20);
        ASSERT_TRUE(window->MapRead());
        // The damage is noted but the map still counts as read, which is what lets the rebuild go
        // ahead.
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_TRUE(dialogs.at(0).contains(QLatin1String("The Apple partition map is damaged: the entries give a count of 5")));
        dialogs.clear();
        Press(form);
        // The rebuild ends with a new read, so an empty list also shows that the new map brings no
        // note of damage.
        EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
        EXPECT_EQ(window->Device_Kind, form ? QStringLiteral("GUID_partition_scheme") : QStringLiteral("Apple_partition_scheme"));
        // Read again without a note: both entries where they were.
        for (double start : {2048.0, 16384.0})
            EXPECT_GE(window->FirstEntryAt(start), 0) << start;
        EXPECT_TRUE(window->MapRead());
        // Closes the window and drops the drive's record so that the second pass can open its own
        // disk afresh.
        window.reset();
        drives->records.clear();
    }
}
