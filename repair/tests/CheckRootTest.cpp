// As root, on a loop device with a GUID map and one HFS+ volume made by the
// volume builder: the verify and repair window through the real privileged
// shell, disktool, fsck_hfs, diskutil and Extentor of this build. A healthy
// volume verifies, damaged ones fail to verify, Repair and Rebuild mend them
// (a following Verify is clean) and the files stay as they were, as
// sleuthkit reads them; the journal box switches journaling as Extentor and
// sleuthkit see it.

#include "Manifest.h"
#include "Oracle.h"

#include "core/gOstrelleGlobals.h"
#include "device/Blkpg.h"
#include "device/Device.h"
#include "hfsplus/VolumeBuilder.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxMountQueries.h"
#include "repair/gDriveCheckWindow.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using korvane::testing::runCommand;

namespace {

// SetUp looks below this folder for tools/commands and tools/extentor, and skips the test when a
// program is not there.
std::string binaryDir() { return std::getenv("KORVANE_BINARY_DIR") ? std::getenv("KORVANE_BINARY_DIR") : "."; }

// Takes blanks and newlines off the end only. losetup prints its node with a newline, and the node
// is later a prefix of other paths: "/dev/loop7\n" has to become "/dev/loop7" before "p1" is
// added.
std::string trim(std::string s)
{
    // back() on an empty string is undefined, so emptiness is tested first; a text of nothing but
    // blanks ends as an empty string.
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

constexpr unsigned long long kStart = 2048;     // the partition's first sector
// 24 MiB, or 49152 sectors of 512 bytes. The sgdisk call in SetUp and the volume line in Build
// state the same size again, so the three have to change together.
constexpr unsigned long long kBytes = 24ull << 20;

// Each test gets a new image, loop device and partition from SetUp, and fills the partition itself
// with Build. googletest runs TearDown even when SetUp stopped at a skip or a failed assertion, so
// TearDown has to cope with a half-made fixture.
class CheckRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for loop devices";
        // GTEST_SKIP returns from SetUp, so a missing tool ends the preparation here, before a
        // device is taken or a global setting changed.
        for (const char* tool : {"losetup", "sgdisk", "fsstat", "fls", "icat"})
            if (!korvane::testing::haveProgram(tool))
                GTEST_SKIP() << tool << " is not installed";
        // The commands of this build, in one folder as they are installed.
        const std::string commands = binaryDir() + "/tools/commands/";
        const std::string found[] = {commands + "disktool/disktool", commands + "fsck_hfs/fsck_hfs",
                                     commands + "diskutil/diskutil"};
        for (const std::string& program : found)
            if (::access(program.c_str(), X_OK) != 0)
                GTEST_SKIP() << program << " is not built";
        if (::access((binaryDir() + "/tools/extentor/Extentor").c_str(), X_OK) != 0)
            GTEST_SKIP() << "Extentor is not built";
        ASSERT_TRUE(folder.isValid());
        // QTemporaryDir makes its folder for the owner alone (0700); this lets processes of other
        // users list and enter it too.
        ASSERT_EQ(::chmod(folder.path().toUtf8().constData(), 0755), 0);
        for (const std::string& program : found) {
            // The link gets the part after the last slash, so ".../disktool/disktool" appears in
            // the folder as plain "disktool", beside the other two.
            const std::string link = folder.path().toStdString() + "/" + program.substr(program.rfind('/') + 1);
            ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0) << link;
        }
        // A process can have one QApplication, so the first test makes it and later ones find it.
        // It keeps references to argc and argv, which is why these are static and not locals of
        // SetUp.
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "repair_root";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ASSERT_TRUE(prefs.isValid());
        // From here on, settings are changed that outlive the fixture object; whatever is
        // overridden here needs its counterpart in TearDown, or it leaks into the next test.
        platform::testing::SetPreferencesFolder(prefs.path());
        platform::testing::SetSupportFolder(QString::fromStdString(binaryDir() + "/tools/extentor/"));
        Global_SetCommandPrefixes(true);
        platform::testing::SetMountQueries(std::make_shared<platform::LinuxMountQueries>(nullptr, folder.path()));
        ASSERT_NE(platform::TheMountQueries().arbitrationPid(), 0) << "the commands' folder is not usable";
        // Answers every dialog by pressing its first button, so that no run waits for a user. The
        // function holds this fixture's address, so TearDown must remove it before the fixture is
        // destroyed.
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            dialogs << d->StaticText1->text();
            d->buttons[0]->DoAction();
            // A user run's closing message: then the window is closed.
            if (QWidget* parent = d->parentWidget(); parent && closeAfterDialog)
                QTimer::singleShot(0, parent, [parent] { parent->close(); });
        });

        image = tmp.path() + "/disk.img";
        {
            std::ofstream f(image, std::ios::binary | std::ios::trunc);
            // Seeking to the last byte, 33554431, and writing one zero there gives a 32 MiB file
            // without writing the rest. The block around it closes the stream, so sgdisk sees the
            // full length.
            f.seekp((32 << 20) - 1);
            f.put('\0');
        }
        // The partition starts at 1 MiB (2048 * 512) and ends at 25 MiB, which leaves room in the
        // 32 MiB image for the backup map that GPT keeps at the end of a disk.
        const auto map = runCommand({"sgdisk", "-n", "1:2048:+24M", "-t", "1:AF00", image});
        ASSERT_EQ(map.exitCode, 0) << map.output;
        // losetup is not asked to scan for partitions (-P), so the kernel knows nothing of the new
        // map until the next step tells it.
        const auto loop = runCommand({"losetup", "-f", "--show", image});
        if (loop.exitCode != 0)
            GTEST_SKIP() << "no loop device is free: " << loop.output;
        node = trim(loop.output);
        // Start and length are given in bytes: partition 1 begins at 1048576 and is 25165824 bytes
        // long.
        const korvane::Status told = korvane::device::Blkpg::update(node, {{1, kStart * 512, kBytes}});
        ASSERT_TRUE(told) << told.message();
        partition = node + "p1";
        // The node may appear a little after the kernel has accepted the partition. This waits at
        // most 50 times 100 ms, five seconds, and then goes on; a node still absent makes the open
        // in Build fail.
        for (int i = 0; i < 50 && ::access(partition.c_str(), F_OK) != 0; ++i)
            ::usleep(100000);
        // substr(5) cuts off "/dev/", so "/dev/loop7" leads to /sys/block/loop7/diskseq. A
        // sequence number of 41 gives the volume name "disk41s1".
        std::ifstream seqFile("/sys/block/" + node.substr(5) + "/diskseq");
        std::string seq;
        if (!(seqFile >> seq))
            GTEST_SKIP() << "the kernel gives no diskseq";
        volume = QString::fromStdString("disk" + seq + "s1");
        ready = true;
    }
    void TearDown() override
    {
        // node is empty when SetUp ended before losetup. The empty list takes the partition away
        // first, then the loop device is detached, while the image in tmp still exists.
        if (!node.empty()) {
            EXPECT_TRUE(korvane::device::Blkpg::update(node, {}));
            runCommand({"losetup", "-d", node});
        }
        gDriveCheckWindow::SetOpenedHookForTesting(nullptr);
        gDialogTesting::SetDialogObserver({});
        platform::testing::SetMountQueries(nullptr);
        platform::testing::SetSupportFolder(std::nullopt);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
    }

    // flags is appended to the volume line of the manifest. A failed ASSERT leaves this function
    // but not the calling test. The larger file, 300000 bytes, covers 74 blocks of 4096, so damage
    // or a bad repair has something to hit.
    void Build(const std::string& flags = std::string())
    {
        korvane::testing::Manifest m;
        ASSERT_TRUE(korvane::testing::Manifest::parse("volume size=24M block=4096 name=\"Check HD\" " + flags +
                                                          "\nfolder /Docs\nfile /Docs/a.txt text=\"kept\"\n"
                                                          "file /b.bin size=300000 seed=7\n",
                                                      &m));
        korvane::hfsplus::VolumeBuilder builder(m.options());
        ASSERT_TRUE(m.apply(builder));
        korvane::Status status;
        auto device = korvane::device::FileDevice::open(partition, korvane::device::Access::ReadWrite, &status);
        ASSERT_TRUE(device) << status.message();
        const korvane::Status written = builder.write(*device);
        ASSERT_TRUE(written) << written.message();
    }
    // A big-endian 32-bit field of the partition, read or written in place.
    quint32 Read32(off_t at)
    {
        // The bytes start as zero, so a failed read returns 0 beside the reported failure. ASSERT
        // cannot be used here, since it needs a function that returns void.
        unsigned char b[4] = {};
        const int fd = ::open(partition.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, b, 4, at), 4);
        ::close(fd);
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
    }
    // The counterpart of Read32: the highest byte goes first. The fsync sends the change to the
    // device before the checkers, which are other processes, open it.
    void Write32(off_t at, quint32 v)
    {
        const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        const int fd = ::open(partition.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, b, 4, at), 4);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    // The automatic modes, as the resize chain calls them (3: Rebuild).
    bool Check(int automatic, QString* log = nullptr)
    {
        // The log and the result are read straight after Constructor, so an automatic run has to
        // be over when it returns. A log from an earlier call is replaced, not extended.
        gDriveCheckWindow window;
        window.Constructor(volume, automatic);
        if (log)
            *log = window.LogText();
        return window.success;
    }
    // What sleuthkit reads of b.bin before anything is changed.
    void KeepFiles()
    {
        // Call this after Build and before any damage, since ExpectFilesKept compares with what is
        // stored here. fls gives the file's number, which icat needs to read the content.
        const auto listing = runCommand({"fls", "-r", "-p", "-o", std::to_string(kStart), node});
        const auto paths = korvane::testing::flsPaths(listing.output);
        ASSERT_TRUE(paths.count("b.bin")) << listing.output;
        bContent = runCommand({"icat", "-o", std::to_string(kStart), node, std::to_string(paths.at("b.bin"))}).output;
        // Without this check, an icat that printed nothing would leave an empty bContent to
        // compare with.
        ASSERT_EQ(bContent.size(), 300000u);
    }
    std::string Fsstat() { return runCommand({"fsstat", "-o", std::to_string(kStart), node}).output; }
    // The files as sleuthkit reads them.
    void ExpectFilesKept()
    {
        // The numbers are looked up again, not remembered, so the test asks that paths and
        // contents survive and not that the catalog numbers do.
        const auto listing = runCommand({"fls", "-r", "-p", "-o", std::to_string(kStart), node});
        ASSERT_EQ(listing.exitCode, 0) << listing.output;
        const auto paths = korvane::testing::flsPaths(listing.output);
        ASSERT_TRUE(paths.count("Docs/a.txt")) << listing.output;
        ASSERT_TRUE(paths.count("b.bin")) << listing.output;
        const auto a = runCommand({"icat", "-o", std::to_string(kStart), node, std::to_string(paths.at("Docs/a.txt"))});
        EXPECT_EQ(a.output, "kept");
        const auto b = runCommand({"icat", "-o", std::to_string(kStart), node, std::to_string(paths.at("b.bin"))});
        EXPECT_EQ(b.output.size(), 300000u);
        EXPECT_EQ(b.output, bContent);
    }

    korvane::testing::TempFolder tmp;
    QTemporaryDir folder, prefs;
    std::string image, node, partition, bContent;
    QString volume;
    QStringList dialogs;
    bool ready = false;
    bool closeAfterDialog = false;
};

// Volume header fields, at 1024 bytes into the partition.
constexpr off_t kHeader = 1024;
constexpr off_t kFreeBlocks = kHeader + 0x30;
constexpr off_t kBlockSize = kHeader + 0x28;
// The catalog's fork data begins at 0x110 of the header; its first 16 bytes are the logical size
// (8), clump size (4) and total blocks (4), and the extents follow. That makes 1024 + 272 + 16 =
// 1312.
constexpr off_t kCatalogStart = kHeader + 0x110 + 16;  // first extent's start block
constexpr off_t kAttributes = kHeader + 0x04;

TEST_F(CheckRoot, VerifyThenRepairOfAWrongFreeCount)
{
    ASSERT_TRUE(ready);
    Build();
    KeepFiles();
    QString log;
    EXPECT_TRUE(Check(1, &log)) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("The volume appears to be OK."))) << log.toStdString();

    // A free count that the bitmap does not bear out.
    const quint32 free = Read32(kFreeBlocks);
    // Only the header's count changes and the bitmap stays right, so the repair can work out the
    // old value, which is compared exactly below.
    Write32(kFreeBlocks, free - 9);
    EXPECT_FALSE(Check(1, &log)) << log.toStdString();
    // Either the checker's verdict or an error line will do, as the test does not fix which step
    // finds the damage.
    EXPECT_TRUE(log.contains(QLatin1String("needs to be repaired")) || log.contains(QLatin1String("Error : ")))
        << log.toStdString();
    EXPECT_TRUE(Check(2, &log)) << log.toStdString();
    EXPECT_EQ(Read32(kFreeBlocks), free);
    EXPECT_TRUE(Check(1, &log)) << log.toStdString();
    ExpectFilesKept();
}

TEST_F(CheckRoot, RebuildOfADamagedCatalog)
{
    ASSERT_TRUE(ready);
    Build();
    KeepFiles();
    // The catalog's header record counts leaf records that are not there.
    const quint32 blockSize = Read32(kBlockSize);
    // The tree's first node opens with a 14-byte descriptor; in the header record after it, the
    // leaf count follows the depth (2 bytes) and root node (4). A catalog at block 100 with
    // 4096-byte blocks has it at 409620. The cast makes the product 64 bits wide.
    const off_t leafRecords = off_t(Read32(kCatalogStart)) * blockSize + 14 + 6;
    const quint32 leaves = Read32(leafRecords);
    Write32(leafRecords, leaves + 5);
    QString log;
    EXPECT_FALSE(Check(1, &log)) << log.toStdString();
    // Rebuild, as the menu's third job runs it.
    EXPECT_TRUE(Check(3, &log)) << log.toStdString();
    // Success alone could come from an ordinary repair; this line in the log shows that the
    // rebuild was run.
    EXPECT_TRUE(log.contains(QLatin1String("Rebuilding Catalog B-tree."))) << log.toStdString();
    // The rebuilt catalog may stand elsewhere: its header as it is now.
    EXPECT_EQ(Read32(off_t(Read32(kCatalogStart)) * blockSize + 14 + 6), leaves);
    EXPECT_TRUE(Check(1, &log)) << log.toStdString();
    ExpectFilesKept();
}

TEST_F(CheckRoot, JournalBoxSwitchesJournalingOnAndOff)
{
    ASSERT_TRUE(ready);
    Build();
    // 0x2000 is bit 13 of the volume attributes, the HFS+ mark of a journaled volume.
    auto journaled = [this] { return (Read32(kAttributes) & 0x2000u) != 0; };
    // Asks the engine instead of the raw header. stoul reads the decimal digits and stops at the
    // next other character; when the line is absent, "0" stands in and the volume counts as not
    // journaled.
    auto engineSays = [this] {
        const auto out = runCommand({binaryDir() + "/tools/extentor/Extentor", partition, "2"});
        const std::string attributes = korvane::testing::lineAfter(out.output, "VDB,attributes,");
        return (std::stoul(attributes.empty() ? "0" : attributes) & 0x2000u) != 0;
    };
    ASSERT_FALSE(journaled());
    // The order matters: the new volume has no journal, so the first pass switches it on and the
    // second switches off what the first made.
    for (bool on : {true, false}) {
        closeAfterDialog = true;
        bool shown = false;
        // The box must first show the state before the click, the opposite of on. The hook writes
        // to the local variable shown by reference, so it is removed right after Constructor; it
        // would also click the box in the Check below.
        gDriveCheckWindow::SetOpenedHookForTesting([&, on](gDriveCheckWindow* w) {
            shown = w->CheckBox1->isVisible() && w->CheckBox1->isChecked() == !on;
            w->CheckBox1->setChecked(on);  // the user's click
        });
        gDriveCheckWindow window;
        // Mode 0 is a user's run, which ends when the window is closed; closeAfterDialog does that
        // once the closing message has been answered.
        window.Constructor(volume, 0);
        gDriveCheckWindow::SetOpenedHookForTesting(nullptr);
        EXPECT_TRUE(shown);
        EXPECT_EQ(journaled(), on);
        EXPECT_EQ(engineSays(), on);
        EXPECT_EQ(Fsstat().find("Journaled") != std::string::npos, on) << Fsstat();
        EXPECT_EQ(window.CheckBox1->isChecked(), on);
        QString log;
        EXPECT_TRUE(Check(1, &log)) << log.toStdString();
    }
}

} // namespace
