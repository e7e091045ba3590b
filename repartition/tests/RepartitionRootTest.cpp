// The repartition window on real disks, as root: loop devices of 512- and
// 4096-byte blocks holding GUID and Apple maps made by sgdisk and parted,
// with HFS+ volumes (files of known content) and a FAT volume; the window's
// real privileged shell and the map tools of this build. The map the window
// lists is compared with sgdisk and mmls; after each edit (delete, hide,
// reveal, rebuild to the other scheme and back) the outside tools judge the
// map, every other partition's bytes are unchanged, and the HFS+ volumes
// are read by sleuthkit and verified by Extentor. The refusals write
// nothing. Skips unless run as root.

#include "LoopDevice.h"
#include "Oracle.h"
#include "TestSupport.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "platform/Platform.h"
#include "repartition/ChooseFormat.h"
#include "repartition/gDriveRepartitionWindow.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;
using korvane::device::testing::LoopDevice;
using korvane::device::testing::ScratchDir;
using korvane::device::testing::builtProgram;
using korvane::device::testing::runProgram;

namespace {

// Places and sizes in the test are given in MiB and turned into device blocks by Blocks(), so one
// layout serves both block sizes.
constexpr std::uint64_t kMiB = 1u << 20;

// One partition of the test layout. The name also keys the hash table and names the scratch files,
// so it has to be unique among the parts.
struct Part {
    std::string name;
    std::uint64_t startMiB, sizeMiB;
};
// The three parts leave gaps at 9 to 12, 20 to 24 and from 32 MiB up to the 48 MiB end, so the
// window also has free space to list between and after partitions.
const Part kAlpha {"Alpha", 1, 8};   // HFS+
const Part kBeta {"Beta", 12, 8};    // HFS+
const Part kGamma {"Gamma", 24, 8};  // FAT

// Runs an outside program and returns its standard output and error as one text, so a failed check
// can print whatever the tool complained about. The exit status is handed back only when the
// caller passes a pointer; callers without one judge the text alone.
std::string Shell(const std::vector<std::string>& argv, int* status = nullptr)
{
    const auto r = runProgram(argv, 60, korvane::device::testing::ErrorOutput::Merged);
    if (status)
        *status = r.status;
    return r.output;
}

}  // namespace

class RealDisk : public ::testing::TestWithParam<std::tuple<const char*, std::uint32_t>> {
protected:
    // The order matters: the skips come before anything is changed, the services are saved before
    // they are replaced, and the disk is made last. A fatal failure in MakeDisk() therefore ends
    // SetUp, and gtest does not run the test body.
    void SetUp() override
    {
        std::string why;
        if (!korvane::device::testing::canUseLoopDevices(&why))
            GTEST_SKIP() << why;
        for (const char* tool : {"sgdisk", "parted", "mmls", "fls", "icat", "mkfs.fat", "fsck.fat"})
            if (!korvane::testing::haveProgram(tool))
                GTEST_SKIP() << tool << " is missing";
        const auto [scheme, bs] = GetParam();
        gpt = std::string(scheme) == "GUID_partition_scheme";
        blockSize = bs;
        // The build's map tools, in a support folder of the test's own.
        std::filesystem::create_directories(scratch / "tools");
        // Only the file name of each tool is kept, so both programs end up side by side in one
        // flat folder: tools/tablewright/Tablewright becomes tools/Tablewright under the scratch
        // folder.
        for (const char* tool : {"tools/tablewright/Tablewright", "tools/mapwright/Mapwright"})
            std::filesystem::copy_file(builtProgram(tool), scratch / ("tools/" + std::filesystem::path(tool).filename().string()));
        platform::testing::SetSupportFolder(QString::fromStdString(scratch / "tools/"));
        Global_SetCommandPrefixes(true);
        saved = gDriveRepartitionWindow::services();
        // The unmount and mount windows have root tests of their own; the
        // kernel mounts neither HFS+ nor FAT here.
        gDriveRepartitionWindow::services().unmount = [](const QString&, QWidget*) { return true; };
        gDriveRepartitionWindow::services().mount = [](const QString&, QWidget*) {};
        // Each dialog is logged and answered at once, so no test waits for a person. Without an
        // answer function every dialog is accepted.
        gDialogTesting::SetDialogObserver([this](gDialogWindow* dialog) {
            const QString message = dialog->StaticText1->text();
            dialogs << message;
            const bool ok = answer ? answer(message) : true;
            // Button 1 is pressed only when the answer is no and the dialog can be cancelled. A no
            // to a dialog with nothing to cancel still presses button 0, as otherwise it would
            // stay open.
            dialog->buttons[ok || !dialog->cancancel ? 0 : 1]->DoAction();
        });
        MakeDisk();
    }
    void TearDown() override
    {
        // The window goes first, while the dialog observer and the replaced services are still
        // there for anything it does on its way out. The loop device and the scratch folder follow
        // later as members, in reverse order of declaration.
        window.reset();
        gDialogTesting::SetDialogObserver(nullptr);
        gDriveRepartitionWindow::services() = saved;
        platform::testing::SetSupportFolder(std::nullopt);
        Global_SetCommandPrefixes(false);
    }

    // Exact for both block sizes, as each divides a MiB: 1 MiB is block 2048 with 512-byte blocks
    // and block 256 with 4096-byte ones.
    std::uint64_t Blocks(std::uint64_t mib) const { return mib * kMiB / blockSize; }

    // Builds the starting disk in a fixed order: empty image, loop device, map, volumes, then the
    // hashes every later check compares with. The volumes are written straight to the device at
    // their byte offsets, so nothing has to scan the new map for partition nodes.
    void MakeDisk()
    {
        const std::string image = scratch / "disk.img";
        std::ofstream(image, std::ios::binary).close();
        std::filesystem::resize_file(image, 48 * kMiB);
        loop = std::make_unique<LoopDevice>(image, true, false, blockSize);
        ASSERT_TRUE(loop->ok()) << loop->error();
        node = loop->node();
        // The window knows the drive by this name, made from the loop device's sequence number,
        // while the outside tools get the device node. Both mean the same disk.
        name = QStringLiteral("disk%1").arg(loop->diskseq());
        int status = 0;
        if (gpt) {
            std::vector<std::string> argv {"sgdisk"};
            int n = 1;
            for (const Part& p : {kAlpha, kBeta, kGamma}) {
                const std::string i = std::to_string(n++);
                // sgdisk takes the first and last block, both inclusive, hence the minus one.
                // Alpha with 512-byte blocks becomes 1:2048:18431, which is 16384 blocks or 8 MiB.
                argv.insert(argv.end(), {"-n", i + ":" + std::to_string(Blocks(p.startMiB)) + ":" +
                                                   std::to_string(Blocks(p.startMiB + p.sizeMiB) - 1),
                                         "-t", i + (p.name == "Gamma" ? ":0700" : ":AF00"), "-c", i + ":" + p.name});
            }
            // Partition 1 gets an attribute bit, so the later comparison of its sgdisk details can
            // show whether hiding and revealing it loses the attributes. With all bits clear such
            // a loss would go unseen.
            argv.insert(argv.end(), {"-A", "1:set:2", node});
            const std::string out = Shell(argv, &status);
            ASSERT_EQ(status, 0) << out;
        } else {
            // The Apple map describes itself in its first entry, so parted numbers Alpha, Beta and
            // Gamma 2, 3 and 4. The tests that remove or resize entries by number rely on this.
            const std::string out = Shell({"parted", "-s", node, "mklabel", "mac", "mkpart", "Alpha", "hfs+", "1MiB", "9MiB",
                                         "mkpart", "Beta", "hfs+", "12MiB", "20MiB", "mkpart", "Gamma", "fat32", "24MiB",
                                         "32MiB"},
                                        &status);
            ASSERT_EQ(status, 0) << out;
        }
        // The volumes: HFS+ with files of known content, FAT.
        for (const Part& p : {kAlpha, kBeta}) {
            const std::string manifest = scratch / (p.name + ".manifest");
            // The start serves as the seed, 1 for Alpha and 12 for Beta, so the two volumes are
            // built from different seeds. The fragmented file gives the volume an extent layout
            // worth checking, beyond files lying in one piece.
            std::ofstream(manifest) << "volume size=8M block=4096 name=\"" << p.name << "\" seed=" << p.startMiB << "\n"
                                    << "folder /Docs\nfile /Docs/readme.txt text=\"" << p.name << " volume\"\n"
                                    << "file /data.bin size=200K placement=fragmented fragments=5 gap=2\n"
                                    << "files 20 /many/f-%02d size=3000\n";
            const std::string out = Shell({builtProgram("tests/hfsbuild/hfsbuild"), manifest, scratch / (p.name + ".img")}, &status);
            ASSERT_EQ(status, 0) << out;
            WriteAt(scratch / (p.name + ".img"), p.startMiB * kMiB);
        }
        const std::string fat = scratch / "Gamma.img";
        // mkfs.fat creates the file itself and counts in units of 1024 bytes, so 8192 gives 8 MiB,
        // exactly the size of Gamma.
        const std::string out = Shell({"mkfs.fat", "-C", fat, "8192"}, &status);
        ASSERT_EQ(status, 0) << out;
        WriteAt(fat, kGamma.startMiB * kMiB);
        // The baseline is read back from the device, not from the image files, so it goes through
        // the same path as every later comparison.
        for (const Part& p : {kAlpha, kBeta, kGamma})
            before[p.name] = Sha(p);
        alphaFiles = HfsFiles(kAlpha);
        // One readme, one data file and twenty numbered files make 22. This guards the later
        // comparison, since two empty listings would also be equal.
        ASSERT_GE(alphaFiles.size(), 22u);
    }

    // Copies a whole file to a byte offset of the device, leaving the bytes around it alone. The
    // device is opened for reading and writing so that opening it does not ask for truncation.
    void WriteAt(const std::string& file, std::uint64_t offset)
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fstream out(node, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    // Copies the part's bytes from its original place on the disk without consulting the map, so
    // it works as well for a partition that was hidden, deleted or renamed. The scratch file is
    // overwritten by the next call for the same part, so the returned path must be used before
    // then.
    std::string Extract(const Part& p)
    {
        const std::string file = scratch / (p.name + ".now");
        std::ifstream in(node, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(p.startMiB * kMiB));
        std::vector<char> bytes(p.sizeMiB * kMiB);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::string Sha(const Part& p) { return korvane::testing::sha256OfFile(Extract(p)); }
    // Hashes all 48 MiB, maps and gaps included. Equal values before and after an action show that
    // it left the content of the disk as it was, which the hashes of single partitions could not.
    std::string DiskSha()
    {
        std::ifstream in(node, std::ios::binary);
        std::vector<char> bytes(48 * kMiB);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string file = scratch / "whole.now";
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return korvane::testing::sha256OfFile(file);
    }
    // Every file of an HFS+ volume as sleuthkit reads it: path -> SHA-256.
    std::map<std::string, std::string> HfsFiles(const Part& p)
    {
        const std::string image = Extract(p);
        // The flags ask for a recursive listing with full paths and files only, so the keys of the
        // result are unique paths and folders do not reach icat.
        const auto fls = korvane::testing::runCommand({"fls", "-r", "-p", "-F", image});
        EXPECT_EQ(fls.exitCode, 0) << fls.output;
        std::map<std::string, std::string> files;
        for (const auto& [path, inode] : korvane::testing::flsPaths(fls.output)) {
            const std::string out = scratch / "icat.out";
            // icat writes the raw file to its standard output, so the shell sends it to a file,
            // apart from the captured text. The names travel as positional arguments, $0 to $2,
            // and need no quoting of their own.
            const auto cat = korvane::testing::runCommand({"sh", "-c", "icat \"$0\" \"$1\" > \"$2\"", image,
                                                           std::to_string(inode), out});
            EXPECT_EQ(cat.exitCode, 0) << path;
            files[path] = korvane::testing::sha256OfFile(out);
        }
        return files;
    }
    // Every part is compared by hash with its state in MakeDisk(). Alpha is also read file by file
    // and checked by Extentor, and Gamma by fsck.fat, which with -n only reads. Parts that a test
    // deleted or resized on purpose are still looked up at their first place and size.
    void ExpectVolumesIntact(const std::vector<Part>& parts)
    {
        for (const Part& p : parts) {
            SCOPED_TRACE(p.name);
            EXPECT_EQ(Sha(p), before[p.name]);
            if (p.name == kAlpha.name) {
                EXPECT_EQ(HfsFiles(p), alphaFiles);
                const std::string out = Shell({builtProgram("tools/extentor/Extentor"), Extract(p), "11"});
                EXPECT_EQ(out.find("FATALDISKERROR"), std::string::npos) << out;
                // The absence of an error line proves little if the program stopped early, so the
                // line from its bitmap analysis must be there as well.
                EXPECT_NE(out.find("DATA,AnalyseBitmap,"), std::string::npos) << out;
            }
            if (p.name == kGamma.name) {
                int status = 0;
                const std::string out = Shell({"fsck.fat", "-n", Extract(p)}, &status);
                EXPECT_EQ(status, 0) << out;
            }
        }
    }
    // The map as the outside tools read it, checked clean.
    std::string MapCheck(bool nowGpt)
    {
        // The scheme is a parameter because the disk may have been rebuilt while the member gpt
        // still tells how the test began. The -v run is judged by its text, since the status is
        // overwritten by the listing that follows.
        int status = 0;
        std::string out;
        if (nowGpt) {
            out = Shell({"sgdisk", "-v", node}, &status);
            EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
            out = Shell({"sgdisk", "-p", node}, &status);
        } else {
            out = Shell({"mmls", "-t", "mac", node}, &status);
        }
        EXPECT_EQ(status, 0) << out;
        int pstatus = 0;
        const std::string parted = Shell({"parted", "-s", "-m", node, "unit", "s", "print"}, &pstatus);
        EXPECT_EQ(pstatus, 0) << parted;
        EXPECT_NE(parted.find(nowGpt ? ":gpt:" : ":mac:"), std::string::npos) << parted;
        return out + parted;
    }
    // The start and length parted shows for the partition named name, in blocks.
    std::pair<std::uint64_t, std::uint64_t> PartedPlace(const std::string& partName)
    {
        const std::string out = Shell({"parted", "-s", "-m", node, "unit", "s", "print"});
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);) {
            std::vector<std::string> f;
            std::stringstream ss(l);
            for (std::string x; std::getline(ss, x, ':');)
                f.push_back(x);
            if (f.size() >= 6 && f[5] == partName)
                return {std::stoull(f[1]), std::stoull(f[3])};
        }
        return {0, 0};
    }

    // Opens the window on the test disk and waits until its map has been read. The timers are
    // shortened first, so that the steps they drive do not hold up the test.
    void Open()
    {
        window = std::make_unique<gDriveRepartitionWindow>();
        for (QTimer* t : {&window->timer1, &window->Timer2, &window->Timer4, &window->Timer6, &window->TimerDrop})
            t->setInterval(10);
        ASSERT_TRUE(window->Open(name));
        window->show();
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(window->MapRead()) << dialogs.join('|').toStdString();
    }
    bool WaitIdle()
    {
        // The window counts as idle once it no longer gives a reason against being closed.
        // qWaitFor keeps the event loop running meanwhile, which timers and child processes need
        // to get on; after 30 seconds the result is false.
        return QTest::qWaitFor([this] { return window->CloseRefusal().isEmpty(); }, 30000);
    }
    int Select(std::uint64_t startBlock)
    {
        // Rows are found by start block, never by a remembered number, because an edit can merge
        // or split free entries and shift the rows after them.
        const int i = window->FirstEntryAt(static_cast<double>(startBlock));
        EXPECT_GE(i, 0) << startBlock;
        window->Setup_SelectRow(i);
        return i;
    }
    void Press(int button)
    {
        // The tests use button 0 to rebuild, 1 to delete and 2 to hide or reveal. The work goes on
        // after the call through the event loop, so the helper returns only when the window is
        // idle again.
        window->buttons_Action(button);
        ASSERT_TRUE(WaitIdle());
    }
    // Rebuild with the scheme chooser answered: form 0 Apple, 1 GUID.
    void Rebuild(int form)
    {
        // The chooser sheet appears only after the button is pressed, while Press() is still
        // running. A timer that polls every 20 ms therefore has to be started beforehand to find
        // the visible sheet, pick the form and confirm it. If no sheet comes up it does nothing,
        // and it ends with this call.
        QTimer chooser;
        chooser.setInterval(20);
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            ChooseFormat* sheet = window->findChild<ChooseFormat*>();
            if (!sheet || !sheet->isVisible())
                return;
            sheet->format[form]->setChecked(true);
            sheet->buttons[2]->DoAction();
        });
        chooser.start();
        Press(0);
    }
    // Start and length of every entry the window lists, with its type string.
    void ExpectListingMatches();
    // Gathers the window's parallel lists into one map keyed by start block, ready to compare with
    // a map built from a tool's output. Row order and repeated starts are lost here, which is why
    // the caller checks the order of List_Base separately.
    std::map<std::uint64_t, std::pair<std::uint64_t, QString>> Listed() const
    {
        std::map<std::uint64_t, std::pair<std::uint64_t, QString>> m;
        for (int i = 0; i < window->List_Base.size(); ++i)
            m[static_cast<std::uint64_t>(window->List_Base.at(i))] = {
                static_cast<std::uint64_t>(window->List_Length.at(i)), window->List_TypeString.at(i)};
        return m;
    }

    // Declared before the loop device and so destroyed after it: the image behind the device lies
    // in this folder.
    ScratchDir scratch;
    // The scheme the checks expect. It starts as the test parameter and does not follow a rebuild
    // by itself; a test that goes on with the new scheme has to set it before calling
    // ExpectListingMatches().
    bool gpt = true;
    std::uint32_t blockSize = 512;
    std::unique_ptr<LoopDevice> loop;
    std::string node;
    QString name;
    // SHA-256 of each part as first written, by part name.
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> alphaFiles;
    std::unique_ptr<gDriveRepartitionWindow> window;
    // Messages of all dialogs since the last clear(). Tests clear it before an action to see only
    // what that action asked.
    QStringList dialogs;
    // Decides each dialog from its message, true for OK. Empty means OK to everything.
    std::function<bool(const QString&)> answer;
    gDriveRepartitionWindow::Services saved;
};

// The map as the window lists it against sgdisk (GUID) or mmls (Apple).
void RealDisk::ExpectListingMatches()
{
    const auto listed = Listed();
    if (gpt) {
        // sgdisk: the partitions and the usable area; the rest is free.
        const std::string out = Shell({"sgdisk", "-p", node});
        const QRegularExpression usable(QStringLiteral("First usable sector is (\\d+), last usable sector is (\\d+)"));
        const auto u = usable.match(QString::fromStdString(out));
        ASSERT_TRUE(u.hasMatch()) << out;
        // A row holds number, start, end, size with its unit, code and name. The name may not
        // contain blanks, which holds for the names used here.
        const QRegularExpression row(QStringLiteral("^\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+\\S+ \\S+\\s+(\\w{4})\\s+(\\S+)\\s*$"),
                                     QRegularExpression::MultilineOption);
        std::map<std::uint64_t, std::pair<std::uint64_t, QString>> expected;
        // Walks the usable area from front to back, with at as the first block not yet accounted
        // for. sgdisk lists only partitions, so any distance to the next start becomes a free
        // entry with an empty type. With 512-byte blocks Alpha ends at 18431 and Beta starts at
        // 24576, giving a free entry at 18432 of 6144 blocks.
        std::uint64_t at = u.captured(1).toULongLong();
        const std::uint64_t last = u.captured(2).toULongLong();
        for (auto it = row.globalMatch(QString::fromStdString(out)); it.hasNext();) {
            const auto m = it.next();
            const std::uint64_t start = m.captured(2).toULongLong(), end = m.captured(3).toULongLong();
            if (start > at)
                expected[at] = {start - at, QString()};
            const QString code = m.captured(4);
            // The end block is inclusive, hence the plus one. Only two type codes occur on this
            // disk, so anything but AF00 is expected as the basic data type.
            expected[start] = {end - start + 1, code == "AF00" ? QStringLiteral("GPT_Part-48465300-0000-11AA-AA11-00306543ECAC")
                                                               : QStringLiteral("GPT_Part-EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")};
            const int i = window->FirstEntryAt(static_cast<double>(start));
            ASSERT_GE(i, 0);
            EXPECT_EQ(window->List_Name.at(i), m.captured(5));
            EXPECT_EQ(window->List_Index.at(i), m.captured(1).toInt());
            at = end + 1;
        }
        // When the last partition fills the area, at is last + 1 and no free entry may be
        // expected; the unsigned subtraction is reached only if at least one block is left.
        if (at <= last)
            expected[at] = {last - at + 1, QString()};
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(window->windowTitle(), S::kCaption_GUIDFormat());
    } else {
        // mmls: every entry of the Apple map, free ones included.
        const std::string out = Shell({"mmls", "-t", "mac", node});
        // Only rows with a plain number in the slot column match, which leaves out the rows mmls
        // adds itself for metadata and unallocated space. The length is taken from the fourth
        // capture; the end column is matched but not used.
        const QRegularExpression row(QStringLiteral("^\\d+:\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\S+)\\s*$"),
                                     QRegularExpression::MultilineOption);
        std::map<std::uint64_t, std::pair<std::uint64_t, QString>> expected;
        for (auto it = row.globalMatch(QString::fromStdString(out)); it.hasNext();) {
            const auto m = it.next();
            const std::uint64_t start = m.captured(2).toULongLong();
            expected[start] = {m.captured(4).toULongLong(), m.captured(5)};
            const int i = window->FirstEntryAt(static_cast<double>(start));
            ASSERT_GE(i, 0) << start;
            EXPECT_EQ(window->List_Index.at(i), m.captured(1).toInt() + 1);  // mmls counts slots from 0
        }
        EXPECT_EQ(listed, expected) << out;
        EXPECT_EQ(window->windowTitle(), S::kCaption_PDiskFormat());
    }
    EXPECT_TRUE(std::is_sorted(window->List_Base.begin(), window->List_Base.end()));
    // The GUID map's MS-DOS entry brings the one Windows warning.
    const bool dos = window->List_Type.contains(S::kCaption_MSDOS());
    // Compares the whole dialog log, so this check belongs right after Open() or after a clear()
    // with no further questions in between.
    EXPECT_EQ(dialogs, gpt && dos ? QStringList({S::kText_WindowsRepartitionWarning()}) : QStringList());
}

TEST_P(RealDisk, ListsThenDeletesHidesRevealsAndRebuildsKeepingEveryOtherByte)
{
    Open();
    ExpectListingMatches();
    const std::uint64_t alpha = Blocks(kAlpha.startMiB);
    // The full sgdisk details of Alpha, kept as text to compare after it has been hidden and
    // revealed. An Apple map has no such details, so the string stays empty there.
    const std::string uniqueBefore = gpt ? Shell({"sgdisk", "-i", "1", node}) : std::string();

    // Delete Beta.
    Select(Blocks(kBeta.startMiB));
    Press(1);
    const int freed = window->FirstEntryAt(static_cast<double>(Blocks(kBeta.startMiB)));
    // The freed space may join the gap before it, which starts at 9 MiB, and then no entry begins
    // at Beta's old start. If one still does, it has to be free space.
    EXPECT_TRUE(freed < 0 || window->List_Type.at(freed) == S::kCaption_FreeSpace());
    MapCheck(gpt);
    EXPECT_EQ(PartedPlace("Beta"), std::make_pair(std::uint64_t(0), std::uint64_t(0)));
    EXPECT_EQ(PartedPlace("Alpha"), std::make_pair(alpha, Blocks(kAlpha.sizeMiB)));
    ExpectVolumesIntact({kAlpha, kGamma});

    // Hide Alpha, then reveal it: same place, name, unique GUID, attributes.
    int i = Select(alpha);
    Press(2);
    // Looked up again because the map was read anew after the edit. The same button reveals the
    // entry later, so its row must be selected once more first.
    i = window->FirstEntryAt(static_cast<double>(alpha));
    ASSERT_GE(i, 0);
    EXPECT_EQ(window->List_Type.at(i), S::kCaption_Hidden());
    EXPECT_EQ(window->List_Name.at(i), QStringLiteral("Alpha"));
    MapCheck(gpt);
    ExpectVolumesIntact({kAlpha, kGamma});
    window->Setup_SelectRow(i);
    Press(2);
    i = window->FirstEntryAt(static_cast<double>(alpha));
    ASSERT_GE(i, 0);
    EXPECT_EQ(window->List_Type.at(i), S::kCaption_AppleHFS());
    EXPECT_EQ(PartedPlace("Alpha"), std::make_pair(alpha, Blocks(kAlpha.sizeMiB)));
    if (gpt) {
        EXPECT_EQ(Shell({"sgdisk", "-i", "1", node}), uniqueBefore);  // type, unique GUID, attributes, name
    }
    ExpectVolumesIntact({kAlpha, kGamma});

    if (gpt) {
        // On the way to Apple the MS-DOS entry is refused, nothing written.
        const std::string disk = DiskSha();
        dialogs.clear();
        Rebuild(0);
        // Comparing the whole list also shows that nothing else was asked before or after the
        // refusal.
        EXPECT_EQ(dialogs, QStringList({S::kText_UnsupportedPartitionType()}));
        EXPECT_EQ(DiskSha(), disk);
        EXPECT_EQ(window->Device_Kind, QStringLiteral("GUID_partition_scheme"));
        // Without it the rebuild goes ahead.
        Select(Blocks(kGamma.startMiB));
        Press(1);
    } else {
        // Gamma's type has no place in a GUID map: named first; declined,
        // nothing is written.
        const std::string disk = DiskSha();
        dialogs.clear();
        // Says no only to the question about the UNIX type and OK to anything else, so the rebuild
        // is stopped by that one answer.
        answer = [](const QString& message) { return !message.contains(QLatin1String("UNIX")); };
        const int gamma = window->FirstEntryAt(static_cast<double>(Blocks(kGamma.startMiB)));
        ASSERT_GE(gamma, 0);
        // The device name the message should give, built from the drive name and the entry's
        // number in the map, as in disk5s4 for entry 4 of disk5.
        const QString gammaDevice = QStringLiteral("/dev/") + name + QLatin1Char('s') + QString::number(window->List_Index.at(gamma));
        Rebuild(1);
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_TRUE(dialogs.at(0).contains(gammaDevice)) << dialogs.at(0).toStdString();
        EXPECT_EQ(DiskSha(), disk);
        EXPECT_EQ(window->Device_Kind, QStringLiteral("Apple_partition_scheme"));
        // Back to accepting everything, so that the next rebuild gets past the same question.
        answer = nullptr;
    }
    // Rebuild under the other scheme, then back: Alpha keeps its place.
    dialogs.clear();
    // gpt keeps the starting scheme throughout this test, so the checks after the first rebuild
    // use its opposite and those after the second use it directly.
    Rebuild(gpt ? 0 : 1);
    EXPECT_EQ(window->Device_Kind, gpt ? QStringLiteral("Apple_partition_scheme") : QStringLiteral("GUID_partition_scheme"));
    EXPECT_EQ(window->windowTitle(), gpt ? S::kCaption_PDiskFormat() : S::kCaption_GUIDFormat());
    MapCheck(!gpt);
    // The rebuilt entry is expected under the name Partition, no longer Alpha. If several entries
    // carry that name, parted's first one is taken, and Alpha lies lowest on the disk.
    EXPECT_EQ(PartedPlace("Partition"), std::make_pair(alpha, Blocks(kAlpha.sizeMiB)));
    // Starting from GUID, Gamma was deleted above and is no longer of interest. Starting from
    // Apple, its bytes must remain even though its type has no place in the new map.
    ExpectVolumesIntact(gpt ? std::vector<Part> {kAlpha} : std::vector<Part> {kAlpha, kGamma});
    Rebuild(gpt ? 1 : 0);
    EXPECT_EQ(window->Device_Kind, gpt ? QStringLiteral("GUID_partition_scheme") : QStringLiteral("Apple_partition_scheme"));
    MapCheck(gpt);
    EXPECT_EQ(PartedPlace("Partition"), std::make_pair(alpha, Blocks(kAlpha.sizeMiB)));
    ExpectVolumesIntact({kAlpha});
    const int a = window->FirstEntryAt(static_cast<double>(alpha));
    ASSERT_GE(a, 0);
    EXPECT_EQ(window->List_Type.at(a), S::kCaption_AppleHFS());
    // From GUID both rebuilds must pass without a question. From Apple the one about Gamma is
    // expected, so dialogs are allowed there.
    EXPECT_TRUE(dialogs.isEmpty() || !gpt) << dialogs.join('|').toStdString();
}

// A fixture of its own, so that the tests below can be given the Apple parameters alone. It adds
// nothing to RealDisk, and the tests written for RealDisk do not run under it.
class AppleDisk : public RealDisk {};

TEST_P(AppleDisk, NoRoomForTheGuidBackupWritesNothing)
{
    // Beta, the last HFS entry once Gamma is gone, reaches the end of the disk.
    int status = 0;
    // Entry 4 is Gamma and 3 is Beta. Only the map entry grows to the end of the disk, not the
    // volume inside, and it is done before Open() so that the window reads the changed map.
    const std::string out = Shell({"parted", "-s", node, "rm", "4", "resizepart", "3", "100%"}, &status);
    ASSERT_EQ(status, 0) << out;
    Open();
    const std::string disk = DiskSha();
    dialogs.clear();
    // Even with OK given to every dialog the disk must stay as it is, so the refusal cannot depend
    // on the user declining.
    answer = [](const QString&) { return true; };
    Rebuild(1);
    ASSERT_EQ(dialogs.size(), 1);
    QString expected = S::kText_GUIDConversionWillLoseData();
    // The text holds 18k as a fixed figure, which is replaced by the space needed on this disk:
    // the window's block count times the block size, formatted by the program's own function.
    expected.replace(QLatin1String("18k"), Stream_FormatByteCount(double(window->GuidBackupBlocks()) * blockSize));
    EXPECT_EQ(dialogs.at(0), expected);
    EXPECT_EQ(DiskSha(), disk);
    EXPECT_EQ(window->Device_Kind, QStringLiteral("Apple_partition_scheme"));
}

TEST_P(AppleDisk, ADamagedMapIsRebuiltToGuidAndToAFreshAppleMap)
{
    // Without Gamma (whose type a GUID map cannot carry), then every entry
    // made to give a count one short of the entries the map holds.
    int status = 0;
    const std::string out = Shell({"parted", "-s", node, "rm", "4"}, &status);
    ASSERT_EQ(status, 0) << out;
    {
        // The stream lives in its own block, so it is closed and its data handed to the device
        // before the window opens the disk.
        std::fstream disk(node, std::ios::binary | std::ios::in | std::ios::out);
        unsigned char count[4] = {};
        // Entries fill one block each from block 1 on and hold the big-endian entry count in bytes
        // 4 to 7. The first count is thus at byte 516 with 512-byte blocks and at 4100 with
        // 4096-byte ones.
        disk.seekg(blockSize + 4);
        disk.read(reinterpret_cast<char*>(count), 4);
        const std::uint32_t n = (std::uint32_t(count[0]) << 24) | (count[1] << 16) | (count[2] << 8) | count[3];
        // At least the map's own entry, Alpha and Beta must be counted, or the damage below would
        // not be the one meant.
        ASSERT_GE(n, 3u);
        // Only the lowest byte is filled, enough for the handful of entries here. All entries get
        // the same number, so they agree with one another but not with the map: with 4 entries
        // each says 3.
        const unsigned char shorter[4] = {0, 0, 0, static_cast<unsigned char>(n - 1)};
        for (std::uint32_t e = 1; e <= n; ++e) {
            disk.seekp(static_cast<std::streamoff>(e * blockSize + 4));
            disk.write(reinterpret_cast<const char*>(shorter), 4);
        }
        ASSERT_TRUE(disk.good());
    }
    dialogs.clear();
    Open();
    ASSERT_EQ(dialogs.size(), 1) << dialogs.join('|').toStdString();
    EXPECT_TRUE(dialogs.at(0).contains(QLatin1String("The Apple partition map is damaged: the entries give a count of")));
    // The damage is reported, yet the map is still read and Beta still listed, which the rebuild
    // needs in order to keep the volume.
    ASSERT_GE(window->FirstEntryAt(static_cast<double>(Blocks(kBeta.startMiB))), 0);

    // To GUID: both volumes kept in place, byte for byte.
    dialogs.clear();
    Rebuild(1);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
    EXPECT_EQ(window->Device_Kind, QStringLiteral("GUID_partition_scheme"));
    // From here on the disk is GUID, and ExpectListingMatches() chooses its outside tool by this
    // member.
    gpt = true;
    MapCheck(true);
    ExpectListingMatches();
    ExpectVolumesIntact({kAlpha, kBeta});

    // Damaged again (the Apple map once more, made by parted and spoiled),
    // then rebuilt to a fresh Apple map.
    window.reset();
    // Made after the window is gone, so nothing holds the old map while parted replaces it. Gamma
    // is left out again; the volumes' bytes stay where they are, as the check further down
    // confirms.
    const std::string made = Shell({"parted", "-s", node, "mklabel", "mac", "mkpart", "Alpha", "hfs+", "1MiB", "9MiB",
                                    "mkpart", "Beta", "hfs+", "12MiB", "20MiB"},
                                   &status);
    ASSERT_EQ(status, 0) << made;
    {
        std::fstream disk(node, std::ios::binary | std::ios::in | std::ios::out);
        const unsigned char none[2] = {0, 0};
        disk.seekp(2);  // the driver descriptor's block size
        disk.write(reinterpret_cast<const char*>(none), 2);
        ASSERT_TRUE(disk.good());
    }
    // Checks the preparation itself: if parted had touched a volume, the failure would show here
    // and not be blamed on the rebuild.
    ExpectVolumesIntact({kAlpha, kBeta});
    gpt = false;
    dialogs.clear();
    Open();
    ASSERT_EQ(dialogs.size(), 1) << dialogs.join('|').toStdString();
    EXPECT_TRUE(dialogs.at(0).contains(QLatin1String("driver descriptor gives blocks of 0 bytes")));
    dialogs.clear();
    // The scheme stays Apple this time, so the rebuild has to write a new map of the same kind,
    // with both volumes in place, where the old one could not be relied on.
    Rebuild(0);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
    EXPECT_EQ(window->Device_Kind, QStringLiteral("Apple_partition_scheme"));
    MapCheck(false);
    ExpectListingMatches();
    ExpectVolumesIntact({kAlpha, kBeta});
    EXPECT_EQ(PartedPlace("Partition"), std::make_pair(Blocks(kAlpha.startMiB), Blocks(kAlpha.sizeMiB)));
}

// Each scheme with each block size, four runs in all.
INSTANTIATE_TEST_SUITE_P(Disks, RealDisk,
                         ::testing::Values(std::make_tuple("GUID_partition_scheme", 512u),
                                           std::make_tuple("GUID_partition_scheme", 4096u),
                                           std::make_tuple("Apple_partition_scheme", 512u),
                                           std::make_tuple("Apple_partition_scheme", 4096u)));
// The same two block sizes, but only for the Apple scheme that these tests start from.
INSTANTIATE_TEST_SUITE_P(Disks, AppleDisk,
                         ::testing::Values(std::make_tuple("Apple_partition_scheme", 512u),
                                           std::make_tuple("Apple_partition_scheme", 4096u)));
