// Reading a disk's map: what the window runs, what it holds afterwards (the
// map sessions' own listing, sorted by start), the type vocabulary both ways,
// the order of equal starts, and the disks it refuses.

#include "repartition/tests/RepartitionTestSupport.h"

#include "core/gOstrelleLanguageStrings.h"
#include "partmap/MapSession.h"
#include "repartition/gRepartitionLanguageStrings.h"

#include <QTest>

#include <algorithm>
#include <tuple>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

namespace {

// Ordered by start alone, so a stable sort leaves entries with equal starts in the order the
// session listed them.
struct Row {
    qint64 start, length;
    qint32 number;
    QString type, name;
    bool operator<(const Row& o) const { return start < o.start; }
};

// What the map session lists for the disk, by start.
std::vector<Row> Listing(korvane::device::Device& disk, korvane::partmap::Scheme scheme)
{
    korvane::Status why;
    // A session of the test's own on the same disk, so the expected rows do not pass through the
    // window's parsing.
    auto session = korvane::partmap::MapSession::open(disk, scheme, &why);
    std::vector<std::string> out;
    session->handle("p 0 0 0 0", out);
    std::vector<Row> rows;
    for (const std::string& l : out) {
        const QList<QByteArray> f = QByteArray::fromStdString(l).split(',');
        // An entry line such as Mapsmith,Partition,1,type,A,40,1000 has seven fields and gives
        // number 1, start 40 and length 1000. The Start and Finished lines have three and drop
        // out. A name with a comma would drop out as well, so names used with this helper must
        // have none.
        if (f.size() == 7)
            rows.push_back({f[5].toLongLong(), f[6].toLongLong(), f[2].toInt(), QString::fromUtf8(f[3]),
                            QString::fromUtf8(f[4])});
    }
    // Equal starts keep their listing order here, while the window's own sort can reverse them.
    // Comparing the two row by row therefore needs a map with distinct starts.
    std::stable_sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

class MapReading : public RepartitionBench, public ::testing::WithParamInterface<std::tuple<const char*, std::uint32_t>> {};

TEST_P(MapReading, HoldsTheToolsListingSortedByStart)
{
    const auto [scheme, bs] = GetParam();
    const bool gpt = std::string(scheme) == "GUID_partition_scheme";
    const std::uint64_t bytes = 32u << 20;
    const std::uint64_t blocks = bytes / bs;
    // Three partitions out of start order, with gaps between them.
    const std::uint64_t a = blocks / 2, b = blocks / 8, c = blocks / 4;
    MakeDisk(scheme, bs, bytes,
             {"C " + std::to_string(a) + " " + std::to_string(blocks / 8) + " Alpha " + (gpt ? "hfs" : "Apple_HFS"),
              "C " + std::to_string(b) + " " + std::to_string(blocks / 16) + " Beta " + (gpt ? "ufs" : "Apple_UFS"),
              "C " + std::to_string(c) + " " + std::to_string(blocks / 16) + " Gamma " + (gpt ? "hide" : "Hidden_HFS")});
    OpenWindow(QString::fromLatin1(scheme), bs, static_cast<double>(bytes));
    ASSERT_TRUE(window->MapRead());

    const std::vector<Row> expected = Listing(*disk, gpt ? korvane::partmap::Scheme::Gpt : korvane::partmap::Scheme::Apple);
    ASSERT_EQ(window->List_Base.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // The window holds block numbers as doubles. Whole numbers of this size are exact in a
        // double, so plain equality is right.
        EXPECT_EQ(window->List_Base.at(i), static_cast<double>(expected[i].start));
        EXPECT_EQ(window->List_Length.at(i), static_cast<double>(expected[i].length));
        EXPECT_EQ(window->List_Index.at(i), expected[i].number);
        EXPECT_EQ(window->List_Name.at(i), expected[i].name);
        EXPECT_EQ(window->List_TypeString.at(i), expected[i].type);
        EXPECT_EQ(window->List_Type.at(i), window->TranslateToStandard(expected[i].type));
    }
    // The loop compares captions with the same translation the window uses, and would also pass if
    // that gave nothing but empty strings. These lines require the real captions.
    EXPECT_TRUE(window->List_Type.contains(S::kCaption_AppleHFS()));
    EXPECT_TRUE(window->List_Type.contains(S::kCaption_AppleUFS()));
    EXPECT_TRUE(window->List_Type.contains(S::kCaption_Hidden()));
    EXPECT_TRUE(window->List_Type.contains(S::kCaption_FreeSpace()));
    EXPECT_TRUE(std::is_sorted(window->List_Base.begin(), window->List_Base.end()));

    EXPECT_EQ(window->windowTitle(), gpt ? S::kCaption_GUIDFormat() : S::kCaption_PDiskFormat());
    EXPECT_EQ(window->Device_BlockSize, static_cast<qint32>(bs));
    EXPECT_EQ(window->Device_TotalBlocks, static_cast<double>(blocks));
    // One unmount, one bash, one line, print and quit.
    EXPECT_EQ(unmounts, 1);
    EXPECT_EQ(shell->Bashes, 1);
    ASSERT_EQ(shell->LinesRun.size(), 1);
    // The space in the tool's path is escaped for the shell. After the tool, sudo -k drops the
    // remembered password and exit ends the bash, so nothing stays open between two runs.
    EXPECT_EQ(shell->LinesRun.at(0), QStringLiteral("sudo /opt/korvane\\ tools/") + (gpt ? "Tablewright" : "Mapwright")
                                         + QStringLiteral(" /dev/rdisk7 ; sudo -k ; exit"));
    // Reading sends the tool a print and a quit and no line that changes the map.
    EXPECT_EQ(shell->ToolInput, QStringList({"p 0 0 0 0", "q 0 0 0 0"}));
    EXPECT_TRUE(window->List_Commands.isEmpty());
    EXPECT_TRUE(window->List_PCommands.isEmpty());
    EXPECT_FALSE(window->myprogress);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Schemes, MapReading,
                         ::testing::Values(std::make_tuple("GUID_partition_scheme", 512u),
                                           std::make_tuple("GUID_partition_scheme", 4096u),
                                           std::make_tuple("Apple_partition_scheme", 512u),
                                           std::make_tuple("Apple_partition_scheme", 4096u)));

class Vocabulary : public RepartitionBench {};

TEST_F(Vocabulary, TypeStringsToCaptionsAndBack)
{
    gDriveRepartitionWindow w;
    // With the flag set, the Windows type in the table brings up no message, and the test can
    // require at its end that no dialog appeared.
    w.Flag_WarnedAboutWindows = true;  // the warning is tested on its own
    const struct {
        // Types match without regard to case. The HFS and hidden GUIDs differ only near the end,
        // ECAC against EC1C, so the whole string has to be compared. An empty type counts as free
        // space.
        const char* type;
        const QString& caption;
    } toStandard[] = {
        {"GPT_Part-48465300-0000-11AA-AA11-00306543ECAC", S::kCaption_AppleHFS()},
        {"apple_hfsx", S::kCaption_AppleHFS()},
        {"Apple_HFS", S::kCaption_AppleHFS()},
        {"GPT_Part-48465300-0000-11aa-aa11-00306543ec1c", S::kCaption_Hidden()},
        {"Hidden_HFS", S::kCaption_Hidden()},
        {"GPT_Part-EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", S::kCaption_MSDOS()},
        {"GPT_Part-55465300-0000-11AA-AA11-00306543ECAC", S::kCaption_AppleUFS()},
        {"Apple_UFS", S::kCaption_AppleUFS()},
        {"Apple_Free", S::kCaption_FreeSpace()},
        {"", S::kCaption_FreeSpace()},
        {"Apple_Boot", S::kCaption_System()},
        {"GPT_Part-C12A7328-F81F-11D2-BA4B-00A0C93EC93B", S::kCaption_EFISystemPartition()},
    };
    for (const auto& t : toStandard)
        EXPECT_EQ(w.TranslateToStandard(QString::fromLatin1(t.type)), t.caption) << t.type;
    // Unknown types give an empty caption, unlike the empty type above. The map's own entry is
    // among them.
    for (const char* none : {"Apple_partition_map", "Apple_Driver43", "GPT_Part-0FC63DAF-8483-4772-8E79-3D69D8477DE4"})
        EXPECT_EQ(w.TranslateToStandard(QString::fromLatin1(none)), QString()) << none;

    // The word the tool takes for a caption under each scheme, empty where it has none. MS-DOS has
    // a word on a GUID map alone, free space on an Apple map alone, and System and EFI on neither.
    const struct {
        const QString& caption;
        const char* guid;
        const char* apple;
    } fromStandard[] = {
        {S::kCaption_AppleHFS(), "hfs", "Apple_HFS"},         {S::kCaption_MSDOS(), "windows", ""},
        {S::kCaption_AppleUFS(), "ufs", "Apple_UFS"},         {S::kCaption_FreeSpace(), "", "Apple_Free"},
        {S::kCaption_Hidden(), "hide", "Hidden_HFS"},         {S::kCaption_System(), "", ""},
        {S::kCaption_EFISystemPartition(), "", ""},           {QString(), "", ""},
    };
    for (const auto& t : fromStandard) {
        w.Device_Kind = QStringLiteral("GUID_partition_scheme");
        // Upper case captions here and a lower case kind below: neither comparison may depend on
        // case.
        EXPECT_EQ(w.TranslateFromStandard(t.caption.toUpper()), QString::fromLatin1(t.guid)) << t.caption.toStdString();
        w.Device_Kind = QStringLiteral("apple_partition_scheme");
        EXPECT_EQ(w.TranslateFromStandard(t.caption), QString::fromLatin1(t.apple)) << t.caption.toStdString();
        // This is a partition type, not a scheme, so no caption has a word under it.
        w.Device_Kind = QStringLiteral("Apple_partition_map");
        EXPECT_EQ(w.TranslateFromStandard(t.caption), QString());
    }
    EXPECT_TRUE(dialogs.isEmpty());
}

TEST_F(Vocabulary, EqualStartsKeepTheExchangeSortsOrder)
{
    gDriveRepartitionWindow w;
    // Starts 5 (a), 5 (b), 1: the sort gives 1, then b, then a.
    w.List_Base = {5, 5, 1};
    w.List_Index = {1, 2, 3};
    w.List_Length = {10, 20, 30};
    w.List_Name = {"a", "b", "c"};
    w.List_Type = {"x", "y", "z"};
    w.List_TypeString = {"tx", "ty", "tz"};
    // Slot 0 is compared with the later ones and swapped on a greater start: 5 (a) stays against 5
    // (b), then changes places with 1, which puts a last. A stable sort would give 1, a, b and
    // fail here. The six lists must move together, or names and numbers would belong to other
    // starts.
    w.Sort_Arrays();
    EXPECT_EQ(w.List_Base, QList<double>({1, 5, 5}));
    EXPECT_EQ(w.List_Name, QStringList({"c", "b", "a"}));
    EXPECT_EQ(w.List_Index, QList<qint32>({3, 2, 1}));
    EXPECT_EQ(w.List_Length, QList<double>({30, 20, 10}));
    EXPECT_EQ(w.List_Type, QStringList({"z", "y", "x"}));
    EXPECT_EQ(w.List_TypeString, QStringList({"tz", "ty", "tx"}));
}

TEST_F(Vocabulary, WindowsWarningOnceAndListsInStepWhileItIsUp)
{
    MakeDisk("GUID_partition_scheme", 512, 16u << 20,
             {"C 2048 2048 One windows", "C 8192 2048 Two windows", "C 4096 2048 Mac hfs"});
    // The warning stays up a while: lines arriving meanwhile wait for it.
    answer = [](const QString&) {
        // The wait runs the event loop inside the dialog, so lines from the shell can arrive
        // before the first entry is fully stored. Handled at once, they would put the lists out of
        // step.
        QTest::qWait(150);
        return true;
    };
    OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 16 << 20);
    // Two Windows partitions, but one warning.
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.at(0), S::kText_WindowsRepartitionWarning());
    ASSERT_TRUE(window->MapRead());
    QStringList names = window->List_Name;
    // Entries without a name are taken out, so the order of the three partitions can be compared
    // alone.
    names.removeAll(QString());
    EXPECT_EQ(names, QStringList({"One", "Mac", "Two"})) << names.join(',').toStdString();
    EXPECT_EQ(window->List_Type.size(), window->List_Base.size());
    EXPECT_EQ(window->List_Type.count(S::kCaption_MSDOS()), 2);
    // Reading again shows no second warning.
    window->Setup_GetPartitionMap();
    WaitIdle();
    EXPECT_EQ(dialogs.size(), 1);
}

class Refusals : public RepartitionBench, public ::testing::WithParamInterface<std::tuple<const char*, std::uint32_t, const char*>> {};

TEST_P(Refusals, DiskIsRefusedBeforeAnythingRuns)
{
    const auto [content, bs, name] = GetParam();
    MakeDisk("GUID_partition_scheme", 512, 1u << 20, {});
    drives->AddMedium(QString::fromLatin1(name), 1 << 20, QString::fromLatin1(content));
    // The block size under test is written over the one in the first field of the record just
    // added.
    drives->records.last()[0].second = QString::number(bs);
    window = std::make_unique<gDriveRepartitionWindow>();
    EXPECT_FALSE(window->Open(QString::fromLatin1(name)));
    // The refusal has to come before the unmount, or a disk that is not edited would be left
    // unmounted.
    EXPECT_EQ(unmounts, 0);
    EXPECT_EQ(shell->Bashes, 0);
    EXPECT_TRUE(window->List_Commands.isEmpty());
    EXPECT_TRUE(window->List_PCommands.isEmpty());
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.at(0), R::kText_DeviceNotSupported());
}

// One thing is wrong in each case: a block size of 0, content that is neither of the two schemes,
// or a name that is not a whole disk. The name becomes part of a shell line, where a semicolon
// would begin a second command.
INSTANTIATE_TEST_SUITE_P(Disks, Refusals,
                         ::testing::Values(std::make_tuple("GUID_partition_scheme", 0u, "disk7"),
                                           std::make_tuple("FDisk_partition_scheme", 512u, "disk7"),
                                           std::make_tuple("Apple_partition_map", 512u, "disk7"),
                                           std::make_tuple("", 512u, "disk7"),
                                           std::make_tuple("GUID_partition_scheme", 512u, "disk7s1"),
                                           std::make_tuple("GUID_partition_scheme", 512u, "disk7;reboot")));

TEST_F(Vocabulary, EntryLinesThatDoNotParseLeaveTheMapUnread)
{
    MakeDisk("GUID_partition_scheme", 512, 16u << 20, {});
    OpenWindow(QStringLiteral("GUID_partition_scheme"), 512, 16 << 20);
    shell->Responder = [](const QString& command) -> std::optional<QList<QByteArray>> {
        // Lines that do not run the tool get no made-up answer.
        if (!command.contains(QLatin1String("Tablewright")))
            return std::nullopt;
        // Entry 2 has nine fields: the last two are start 2000 and length 300, and what lies
        // between type and start is the name. Entry 3 fails on 12x, and entry 4 has six fields,
        // one too few.
        return QList<QByteArray> {"Mapsmith,Partition,Start",
                                  "Mapsmith,Partition,1,GPT_Part-48465300-0000-11AA-AA11-00306543ECAC,A,40,1000",
                                  "Mapsmith,Partition,2,Apple_HFS,Name,with,comma,2000,300",
                                  "Mapsmith,Partition,3,Apple_HFS,B,12x,300",
                                  "Mapsmith,Partition,4,Apple_HFS,C,300",
                                  "Mapsmith,Partition,Finished"};
    };
    dialogs.clear();
    window->Setup_GetPartitionMap();
    WaitIdle();
    // The listing reached its Finished line and two entries were good, but a bad line still makes
    // the whole map count as unread.
    EXPECT_FALSE(window->MapRead());
    // A comma inside a name is the name's (the numbers are the last two
    // fields); a line whose numbers do not parse, or that has too few fields,
    // is no entry.
    ASSERT_EQ(window->List_Base.size(), 2);
    EXPECT_EQ(window->List_Name.at(0), QStringLiteral("A"));
    EXPECT_EQ(window->List_Name.at(1), QStringLiteral("Name,with,comma"));
    EXPECT_EQ(window->List_Base.at(1), 2000.0);
    ASSERT_EQ(dialogs.size(), 1);
    // Only the beginning is compared, as the message may go on with further text.
    EXPECT_TRUE(dialogs.at(0).startsWith(R::kText_UnableToReadMap()));
}
