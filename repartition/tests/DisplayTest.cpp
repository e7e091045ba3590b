// What the user sees and does in the window: the row layout for small and
// large maps, the row pictures, the buttons each entry offers, the keys,
// the mouse, closing, and the scheme chooser.

#include "repartition/tests/RepartitionTestSupport.h"

#include "core/gOstrelleLanguageStrings.h"
#include "repartition/ChooseFormat.h"
#include "repartition/gMapRowCanvas.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "windowkit/gCanvasButton.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <numeric>
#include <string>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

// ------------------------------------------------------------------ layout

TEST(RowLayout, HeightsArePositiveAndStayInsideTheColumn)
{
    // Lengths and total are in blocks, the column in pixels. The cases strain the sharing: lengths
    // far apart, more entries than rows, a total of zero, and lengths that add up to more than the
    // total.
    struct Case {
        const char* what;
        QList<double> lengths;
        double total;
        int column;
    };
    QList<Case> cases;
    cases.push_back({"one entry", {1000000}, 1000000, 450});
    cases.push_back({"tiny beside huge", {1, 63, 4000000000.0, 7, 1}, 4000000071.0, 450});
    cases.push_back({"2048 and 2049", {2048, 2049, 100000}, 104097, 450});
    // Fourteen entries of 10 blocks (i = 0, 3 and so on to 39) lie among twenty-six of 50000,
    // 1300140 blocks together. Being forty, they also exceed the 32 rows.
    QList<double> forty;
    for (int i = 0; i < 40; ++i)
        forty.push_back(i % 3 == 0 ? 10 : 50000);
    cases.push_back({"forty entries", forty, std::accumulate(forty.begin(), forty.end(), 0.0), 450});
    // At 35 pixels each, twenty such entries would need 700 pixels where 440 are free, so the
    // floor has to give way. In the 60 pixel column 50 pixels remain, 2.5 a row on average.
    QList<double> bigs(20, 100000.0);
    cases.push_back({"twenty floors", bigs, 2000000, 450});
    cases.push_back({"floors in a short column", bigs, 2000000, 60});
    // With a total of 0 there is no share to divide out, yet the heights must still be at least 2
    // and fit the column.
    cases.push_back({"no size", {5000, 10}, 0, 450});
    // Plain shares of 1600000 blocks on a disk of 1000000 would take 704 pixels where 440 are
    // free.
    cases.push_back({"map larger than the disk", {800000, 800000}, 1000000, 450});
    cases.push_back({"tall window", {10, 3000, 900000}, 903010, 2000});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<int> h = gDriveRepartitionWindow::RowHeights(c.lengths, c.total, c.column);
        // At most 32 entries get a height, matching the 32 canvases that show rows. The template
        // argument is spelled out because size() is a qsizetype and 32 an int, from which std::min
        // cannot deduce one type.
        ASSERT_EQ(h.size(), std::min<qsizetype>(c.lengths.size(), 32));
        int sum = 0;
        for (int v : h) {
            EXPECT_GE(v, 2);
            sum += v;
        }
        // The 10 pixels are the margins, 5 above the first row and 5 below the last. The sum is
        // held to the column where 2 pixels a row fit at all: 20 rows need 50, 32 rows need 74.
        if (c.column >= 10 + 2 * h.size()) {
            EXPECT_LE(sum, c.column - 10);
        }
    }
    // The floors as the form has them: 35 pixels over 2048 blocks, none at
    // 2048, the rest in proportion.
    const QList<int> h = gDriveRepartitionWindow::RowHeights({2048, 2049, 100000}, 104097, 450);
    // In pure proportion 2048 and 2049 blocks would both get about 8.7 of the 440 pixels. The one
    // extra block lifts the second to the floor of 35, and the large entry pays for it but keeps
    // over 300.
    EXPECT_LT(h.at(0), 35);
    EXPECT_GE(h.at(1), 35);
    EXPECT_GT(h.at(2), 300);
}

// Gives the tests a map in one of two ways. OpenPacked puts a table on a disk and has the window
// read it, for tests that need laid-out rows or a running shell. Entries fills the lists by hand,
// for rules that depend on captions and lengths.
class MapView : public RepartitionBench {
protected:
    // A GUID map of count partitions of size blocks each, packed from 2048.
    void OpenPacked(int count, int size, std::uint32_t bs = 512)
    {
        std::vector<std::string> commands;
        for (int i = 0; i < count; ++i)
            commands.push_back("C " + std::to_string(2048 + i * size) + " " + std::to_string(size) + " P" +
                               std::to_string(i) + " hfs");
        // The 4096 blocks behind the last partition leave space for the second copy of a GUID
        // table at the end of the disk. The block count is cast before it is multiplied, so the
        // byte count is computed in 64 bits.
        const std::uint64_t bytes = std::uint64_t(2048 + count * size + 4096) * bs;
        MakeDisk("GUID_partition_scheme", bs, bytes, commands);
        OpenWindow(QStringLiteral("GUID_partition_scheme"), bs, static_cast<double>(bytes));
        ASSERT_TRUE(window->MapRead());
    }
    // The lists of a map made up for the button rules (no disk needed).
    void Entries(const QString& kind, const QList<QPair<QString, double>>& entries)
    {
        // Assigning a new window destroys the one before, so a test may call this repeatedly and
        // no selection or list carries over.
        window = std::make_unique<gDriveRepartitionWindow>();
        window->Device_Kind = kind;
        window->Device_Name = QStringLiteral("disk7");
        window->Device_BlockSize = 512;
        // A whole listing: its Start line, the entries, its Finished line.
        window->gAuthenticatedShell1_GotLine("Mapsmith,Partition,Start");
        // Starts are running sums, so the entries touch: lengths 5000 and 33 give starts 0 and
        // 5000 and a disk of 5033 blocks. Partition numbers count from 1, list positions from 0.
        double start = 0;
        int number = 1;
        for (const auto& [caption, length] : entries) {
            // kOwnMap stands for the map's own entry.
            const bool own = caption == kOwnMap;
            window->List_Base << start;
            window->List_Index << number++;
            window->List_Length << length;
            // The map's own entry and an entry of unknown type both get an empty caption here.
            // They differ in List_TypeString, Apple_partition_map against t, and the button rules
            // have to tell them apart by that.
            window->List_Type << (own ? QString() : caption);
            window->List_Name << QString();
            window->List_TypeString << (own ? QStringLiteral("Apple_partition_map") : QStringLiteral("t"));
            start += length;
        }
        window->Device_TotalBlocks = start;
        window->gAuthenticatedShell1_GotLine("Mapsmith,Partition,Finished");
    }
    // A marker that Entries compares with; it is not written to the window's lists.
    static inline const QString kOwnMap = QStringLiteral("(the map's own entry)");
    // "Add", "Delete", ... or "-" for a disabled button, buttons 1 to 4.
    QStringList Faces() const
    {
        QStringList faces;
        for (int b = 1; b <= 4; ++b)
            faces << (window->buttons[b]->flag_enabled ? window->buttons[b]->string_title : QStringLiteral("-"));
        return faces;
    }
};

TEST_F(MapView, RowsFillTheColumnInStartOrderAtBothBlockSizes)
{
    for (std::uint32_t bs : {512u, 4096u}) {
        SCOPED_TRACE(bs);
        OpenPacked(5, 30000, bs);
        const int column = window->GroupBox1->height();
        // Rows are stacked without gaps from 5 pixels down: each must start where the heights
        // before it end, and the last must leave 5 pixels free at the bottom.
        int top = 5;
        int shown = 0;
        for (int r = 0; r < 32; ++r) {
            gMapRowCanvas* row = window->Canvas1[r];
            if (r >= window->List_Base.size()) {
                EXPECT_TRUE(row->isHidden()) << r;
                continue;
            }
            ++shown;
            EXPECT_FALSE(row->isHidden());
            EXPECT_EQ(row->y(), top);
            EXPECT_EQ(row->x(), 5);
            EXPECT_EQ(row->width(), window->GroupBox1->width() - 10);
            EXPECT_GE(row->height(), 2);
            top += row->height();
            EXPECT_LE(top, column - 5);
            // The backdrop is drawn for one exact size, so a row that changes size needs a new
            // one.
            EXPECT_EQ(row->backdrop.size(), row->size());
        }
        // This holds because five partitions and the free space around them stay below the 32
        // rows.
        EXPECT_EQ(shown, window->List_Base.size());
        // A taller window lays the rows out again over the taller column.
        const int before = window->Canvas1[1]->height();
        // The wait lets the event loop deliver the resize. At a window height of 800 the column is
        // 700 high; it is 295 wide, which gives rows of 285.
        window->resize(780, 800);
        QTest::qWait(20);
        EXPECT_EQ(window->GroupBox1->width(), 295);
        EXPECT_EQ(window->GroupBox1->height(), 700);
        EXPECT_GT(window->Canvas1[1]->height(), before);
        EXPECT_EQ(window->buttons[7]->x(), 36);
        // The window goes before the next pass makes its disk with the other block size.
        window.reset();
    }
}

TEST_F(MapView, RowPictures)
{
    OpenPacked(2, 30000);
    window->Setup_SelectRow(1);
    const QImage selected = window->Setup_MakePict(285, 60, 1);
    const QImage other = window->Setup_MakePict(285, 60, 2);
    ASSERT_FALSE(selected.isNull());
    EXPECT_EQ(selected.size(), QSize(285, 60));
    // Pixel (284, 0) is the top right corner of a picture 285 wide. It shows the background,
    // tinted for the selected entry and white for another.
    EXPECT_EQ(QColor(selected.pixel(284, 0)), QColor(226, 196, 255));
    EXPECT_EQ(QColor(other.pixel(284, 0)), QColor(Qt::white));
    // An index outside the lists or a side of zero gives a null image instead of a picture.
    EXPECT_TRUE(window->Setup_MakePict(285, 60, -1).isNull());
    EXPECT_TRUE(window->Setup_MakePict(285, 60, static_cast<int>(window->List_Base.size())).isNull());
    EXPECT_TRUE(window->Setup_MakePict(0, 60, 1).isNull());
    EXPECT_TRUE(window->Setup_MakePict(285, 0, 1).isNull());
    // A picture one pixel high is still made (the row keeps a picture).
    EXPECT_FALSE(window->Setup_MakePict(285, 1, 1).isNull());
}

// A row names the entry's volume: the mounted volume's name, or where it is
// not mounted (this system may mount no HFS+ at all) the label the system
// recorded; neither known, the device alone.
TEST_F(MapView, RowsNameTheVolumeMountedOrNot)
{
    OpenPacked(3, 30000);
    int row[3];
    QString device[3];
    for (int k = 0; k < 3; ++k) {
        // Rows are looked up by name because free space entries shift the positions. indexOf gives
        // -1 for a missing name, which must not be used as an index below.
        row[k] = static_cast<int>(window->List_Name.indexOf(QStringLiteral("P") + QString::number(k)));
        ASSERT_GE(row[k], 0);
        // The device name is built from the partition number in List_Index, not from the row.
        device[k] = QStringLiteral("disk7s") + QString::number(window->List_Index.at(row[k]));
    }
    drives->labels.insert(device[0], QStringLiteral("Demo HD"));
    // The second device has both a recorded label and a mounted volume, so it shows that the
    // mounted name wins. Both are added after the map was read, so the text has to be looked up
    // when it is asked for.
    drives->labels.insert(device[1], QStringLiteral("Old Label"));
    platform::MountedVolume mounted;
    mounted.bsdName = device[1];
    mounted.displayName = QStringLiteral("Mounted HD");
    drives->volumes << mounted;
    EXPECT_EQ(window->Setup_RowDeviceText(row[0]), QStringLiteral("/dev/") + device[0] + QStringLiteral(" (Demo HD)"));
    EXPECT_EQ(window->Setup_RowDeviceText(row[1]), QStringLiteral("/dev/") + device[1] + QStringLiteral(" (Mounted HD)"));
    EXPECT_EQ(window->Setup_RowDeviceText(row[2]), QStringLiteral("/dev/") + device[2]);
    EXPECT_EQ(window->Setup_RowDeviceText(static_cast<int>(window->List_Base.size())), QString());
}

TEST_F(MapView, ButtonsByCaption)
{
    const QString hfs = S::kCaption_AppleHFS(), hid = S::kCaption_Hidden(), fre = S::kCaption_FreeSpace(),
                  dos = S::kCaption_MSDOS(), ufs = S::kCaption_AppleUFS(), efi = S::kCaption_EFISystemPartition(),
                  sys = S::kCaption_System();
    const QString add = S::kCaption_Add(), del = S::kCaption_Delete(), hide = S::kCaption_Hide(),
                  rev = S::kCaption_Reveal(), shf = S::kCaption_Shift(), rsz = S::kCaption_Resize(), off = "-";
    const struct {
        const char* kind;
        // Shift needs a free neighbour of more than 32 blocks: 33 enables it, 32 does not. Either
        // side will do, as the entry with free space before it shows.
        QList<QPair<QString, double>> map;
        int selected;
        // Free space offers Add alone. HFS can be hidden and resized, even beside too little free
        // space to shift; a hidden one can be revealed but not resized. MS-DOS is shifted on a
        // GUID map but not on an Apple one, where TranslateFromStandard has no type for it. The
        // last case shows that the kind is compared without regard to case.
        QStringList faces;
    } cases[] = {
        // The first entry looks only at the next, the last only at the previous.
        {"GUID_partition_scheme", {{hfs, 5000}, {fre, 33}}, 0, {del, hide, shf, rsz}},
        {"GUID_partition_scheme", {{hfs, 5000}, {fre, 32}}, 0, {del, hide, off, rsz}},
        {"GUID_partition_scheme", {{fre, 5000}, {hfs, 5000}}, 1, {del, hide, shf, rsz}},
        {"GUID_partition_scheme", {{fre, 5000}, {hfs, 5000}}, 0, {add, off, off, off}},
        {"GUID_partition_scheme", {{hid, 5000}, {fre, 40}}, 0, {del, rev, shf, off}},
        {"GUID_partition_scheme", {{dos, 5000}, {fre, 40}}, 0, {del, off, shf, off}},
        {"GUID_partition_scheme", {{ufs, 5000}}, 0, {del, off, off, off}},
        // What the tool cannot create again is not shifted, but deleted like
        // every entry but free space and the map's own.
        {"GUID_partition_scheme", {{efi, 5000}, {fre, 5000}}, 0, {del, off, off, off}},
        {"GUID_partition_scheme", {{QString(), 5000}, {fre, 5000}}, 0, {del, off, off, off}},
        {"Apple_partition_scheme", {{kOwnMap, 63}, {fre, 5000}, {hfs, 5000}}, 0, {off, off, off, off}},
        {"Apple_partition_scheme", {{QString(), 63}, {fre, 5000}, {hfs, 5000}}, 0, {del, off, off, off}},
        {"Apple_partition_scheme", {{sys, 5000}, {fre, 5000}}, 0, {del, off, off, off}},
        {"Apple_partition_scheme", {{dos, 5000}, {fre, 5000}}, 0, {del, off, off, off}},
        {"Apple_partition_scheme", {{kOwnMap, 63}, {hfs, 5000}, {fre, 100}}, 1, {del, hide, shf, rsz}},
        {"apple_partition_scheme", {{hid, 5000}}, 0, {del, rev, off, off}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.selected) + " " + c.map.at(c.selected).first.toStdString());
        Entries(QString::fromLatin1(c.kind), c.map);
        window->Setup_SelectRow(c.selected);
        EXPECT_EQ(window->Device_PartitionSelected, c.selected);
        EXPECT_EQ(Faces(), c.faces);
        // These three do not depend on the selected entry. Button 6 is the one that closes the
        // window.
        EXPECT_TRUE(window->buttons[0]->flag_enabled);
        EXPECT_TRUE(window->buttons[6]->flag_enabled);
        EXPECT_TRUE(window->buttons[7]->flag_enabled);
    }
}

TEST_F(MapView, NoValidSelectionLeavesTheEditButtonsDisabled)
{
    Entries(QStringLiteral("GUID_partition_scheme"), {{S::kCaption_AppleHFS(), 5000}, {S::kCaption_FreeSpace(), 5000}});
    window->Setup_SelectRow(0);
    ASSERT_TRUE(window->buttons[1]->flag_enabled);
    // A later listing with fewer entries: the old index names nothing.
    window->List_Base.clear();
    // The six lists share one index, so they are emptied together.
    window->List_Index.clear();
    window->List_Length.clear();
    window->List_Type.clear();
    window->List_Name.clear();
    window->List_TypeString.clear();
    window->Setup_GraphicsPositions();
    EXPECT_EQ(Faces(), QStringList({"-", "-", "-", "-"}));
    // And the buttons act on nothing.
    const int bashes = shell->Bashes;
    // Calling the action directly goes past the disabled state of the button, so the action itself
    // has to check that the selected index still names an entry.
    for (int b = 1; b <= 4; ++b)
        window->buttons_Action(b);
    EXPECT_EQ(shell->Bashes, bashes);
    EXPECT_TRUE(dialogs.isEmpty());
}

TEST_F(MapView, KeysStepOverEntriesWithRowsOnly)
{
    // Forty partitions of 600 blocks: entries past the 32nd have no row.
    OpenPacked(40, 600);
    // With 600 blocks each, the partitions are over the 512 block limit of the keys, so what stops
    // the keys here is the row count.
    ASSERT_GT(window->List_Base.size(), 32);
    auto press = [this](Qt::Key key) { QTest::keyClick(window.get(), key); };
    // Entry 0 is the free space before the first partition (2014 blocks).
    window->Setup_SelectRow(0);
    press(Qt::Key_Down);
    EXPECT_EQ(window->Device_PartitionSelected, 1);
    // Qt would normally use Tab to move the focus; here it has to step like Down.
    press(Qt::Key_Tab);
    EXPECT_EQ(window->Device_PartitionSelected, 2);
    window->Setup_SelectRow(31);
    press(Qt::Key_Down);
    EXPECT_EQ(window->Device_PartitionSelected, 0) << "wraps at the last row";
    press(Qt::Key_Up);
    EXPECT_EQ(window->Device_PartitionSelected, 0) << "up from entry 0 does nothing";
    window->Setup_SelectRow(1);
    // Down wraps to entry 0 but Up passes it by, going from 1 straight to 31.
    press(Qt::Key_Up);
    EXPECT_EQ(window->Device_PartitionSelected, 31) << "up from entry 1 wraps to the last row";
    // Keys without a meaning here must neither move the selection nor press a button or close the
    // window.
    press(Qt::Key_Left);
    press(Qt::Key_Return);
    EXPECT_EQ(window->Device_PartitionSelected, 31);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(dialogs.isEmpty());
}

TEST_F(MapView, KeysSkipSmallEntries)
{
    Entries(QStringLiteral("GUID_partition_scheme"),
            {{S::kCaption_FreeSpace(), 34}, {S::kCaption_AppleHFS(), 5000}, {S::kCaption_FreeSpace(), 100},
             {S::kCaption_AppleHFS(), 600}, {S::kCaption_FreeSpace(), 512}});
    window->Setup_SelectRow(1);
    window->Setup_NextPartition();
    // Entry 2 has 100 blocks and is skipped. From 3 the next step passes 512, which is not over
    // the limit, wraps past 34 and lands on 1; going back from 1 passes the same two and lands on
    // 3.
    EXPECT_EQ(window->Device_PartitionSelected, 3);
    window->Setup_NextPartition();
    EXPECT_EQ(window->Device_PartitionSelected, 1);
    window->Setup_PrevPartition();
    EXPECT_EQ(window->Device_PartitionSelected, 3);
    // Nothing over 512 blocks: the keys change nothing.
    Entries(QStringLiteral("GUID_partition_scheme"), {{S::kCaption_FreeSpace(), 34}, {S::kCaption_AppleHFS(), 512}});
    window->Setup_SelectRow(1);
    // No entry qualifies, so the search has to end after one round and leave the selection where
    // it was.
    window->Setup_NextPartition();
    window->Setup_PrevPartition();
    EXPECT_EQ(window->Device_PartitionSelected, 1);
    // An empty map: nothing at all.
    Entries(QStringLiteral("GUID_partition_scheme"), {});
    window->Setup_NextPartition();
    window->Setup_PrevPartition();
    EXPECT_EQ(window->Device_PartitionSelected, 0);
}

TEST_F(MapView, MouseSelectsOnlyStrictlyInsideARow)
{
    OpenPacked(3, 30000);
    gMapRowCanvas* row = window->Canvas1[2];
    ASSERT_GT(row->height(), 2);
    window->Setup_SelectRow(1);
    // Points are relative to the row. x = 0, y = 0 and x = width lie on the edge and are ignored;
    // (1, 1) is the first point inside. Entry 1 is selected beforehand so that a click taken by
    // row 2 would show.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(0, 5));
    EXPECT_EQ(window->Device_PartitionSelected, 1);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 0));
    EXPECT_EQ(window->Device_PartitionSelected, 1);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width(), 5));
    EXPECT_EQ(window->Device_PartitionSelected, 1);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(window->Device_PartitionSelected, 2);
}

TEST_F(MapView, ClosingIsRefusedWhileAChainRunsAndMountsAfterwards)
{
    OpenPacked(2, 30000);
    bool closed = false;
    QObject::connect(window.get(), &gDriveRepartitionWindow::Closed, [&] { closed = true; });
    // Tries one way of closing and waits briefly, so that a close carried out later would be
    // caught too. A refusal shows exactly one message and mounts nothing, since the disk is still
    // in use.
    const auto refused = [&](const std::function<void()>& how) {
        dialogs.clear();
        how();
        QTest::qWait(10);
        EXPECT_FALSE(closed);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(dialogs, QStringList({R::kText_WaitUntilFinished()}));
        EXPECT_EQ(mounts, 0);
    };
    // The sheet is up.
    window->Progress_Open();
    // Escape, the window's close, the menu action and button 6 must all run into the same refusal.
    refused([&] { QTest::keyClick(window.get(), Qt::Key_Escape); });
    refused([&] { window->close(); });
    refused([&] { window->_FileClose_Action(); });
    refused([&] { window->buttons_Action(6); });
    window->Progress_Close();
    // Lines still queued, or a bash still running.
    window->List_Commands << QStringLiteral("x");
    refused([&] { window->close(); });
    // The made-up line is taken out so that it does not stay queued for the read started next.
    window->List_Commands.clear();
    window->Setup_GetPartitionMap();  // a read is under way
    refused([&] { QTest::keyClick(window.get(), Qt::Key_Escape); });
    ASSERT_TRUE(WaitIdle());

    dialogs.clear();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window->isVisible());
    // Mounting waits for the close that succeeds and happens once, despite the refused attempts
    // before it.
    EXPECT_EQ(mounts, 1);
    EXPECT_TRUE(dialogs.isEmpty());
}

// ------------------------------------------------------------ scheme chooser

TEST_F(MapView, SchemeChooser)
{
    // The scheme is matched without regard to case. A partition type such as Apple_partition_map
    // is not a scheme and leaves both buttons unset.
    const struct {
        const char* scheme;
        bool apple, guid;
    } preselect[] = {
        {"GUID_partition_scheme", false, true},
        {"guid_partition_scheme", false, true},
        {"Apple_partition_scheme", true, false},
        {"", false, false},
        {"Apple_partition_map", false, false},
    };
    for (const auto& p : preselect) {
        SCOPED_TRACE(p.scheme);
        ChooseFormat chooser;
        chooser.Prepare(QString::fromLatin1(p.scheme));
        EXPECT_EQ(chooser.format[0]->isChecked(), p.apple);
        EXPECT_EQ(chooser.format[1]->isChecked(), p.guid);
        EXPECT_FALSE(chooser.result);
        // Preparing does not store the preselected choice: form stays 0 even when GUID is checked,
        // until OK is pressed.
        EXPECT_EQ(chooser.form, 0);
    }
    // OK without a change; OK with neither chosen gives GUID; Cancel.
    const struct {
        const char* scheme;
        // Button 2 is OK and button 1 is Cancel; form 0 means Apple and 1 means GUID.
        int button;
        bool result;
        int form;
    } presses[] = {
        {"GUID_partition_scheme", 2, true, 1},
        {"Apple_partition_scheme", 2, true, 0},
        {"", 2, true, 1},
        {"Apple_partition_scheme", 1, false, 0},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.scheme);
        ChooseFormat chooser;
        // Constructor returns after the sheet is closed, so the presses are queued beforehand and
        // run inside its event loop. Without them nothing would end the call.
        QTimer::singleShot(0, &chooser, [&] {
            QTest::keyClick(&chooser, Qt::Key_Return);   // no key ends the sheet
            QTest::keyClick(&chooser, Qt::Key_Escape);
            EXPECT_TRUE(chooser.isVisible());
            chooser.buttons[p.button]->DoAction();
        });
        chooser.Constructor(QString::fromLatin1(p.scheme), nullptr);
        EXPECT_FALSE(chooser.isVisible());
        EXPECT_EQ(chooser.result, p.result);
        EXPECT_EQ(chooser.form, p.form);
    }
}
