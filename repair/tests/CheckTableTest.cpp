// The fsck message table, the window's texts, the reading of output lines
// and the command lines, without a window.

#include "core/gOstrelleLanguageStrings.h"
#include "repair/gDriveCheckCommands.h"
#include "repair/gDriveCheckLanguageStrings.h"
#include "repair/gDriveCheckOutput.h"
#include "repair/gFsckMessageTable.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>


namespace C = gDriveCheckLanguageStrings;
using Kind = gDriveCheckOutput::Kind;

namespace {

// index may stay nullptr when a test does not care which row was used.
QString Translate(const QString& message, gFsckFlags& flags, int* row = nullptr)
{
    return gFsckMessageTable::Translate(message, flags, row);
}
// Starts with all flags false, so the result cannot depend on messages translated before. The
// changed flags are thrown away; tests of the actions pass their own.
QString Translate(const QString& message)
{
    gFsckFlags flags;
    return Translate(message, flags);
}

} // namespace

// Has to run before any other test reads a text, because a text is looked up at its first reading
// and kept. googletest runs tests in the order written here unless shuffling is asked for.
TEST(CheckTexts, KeysDefaultsAndOneLookupEach)
{
    QStringList keys;
    // Stands in for the real lookup: it notes each key and hands back the default text, except for
    // one key. It holds a reference to keys, so it must be removed before the test ends.
    Korvane_SetLocalisedLookupForTesting([&](const QString& key, const QString& text) {
        keys << key;
        return key == QLatin1String("gDriveCheckLanguageStrings.gDriveRepair_InvalidMDBdrNxtCNID")
            ? QStringLiteral("localised")
            : text;
    });
    // First in this program: no text has been read yet.
    for (int i = 0; i < C::Count(); ++i) {
        const C::Entry& e = C::EntryAt(i);
        // The one entry with a changed text is left out here, so its first reading comes further
        // down.
        if (std::string(e.name) != "gDriveRepair_InvalidMDBdrNxtCNID") {
            EXPECT_EQ(e.read(), QString::fromUtf8(e.defaultText)) << e.name;
        }
        // Converted first, so the two limits count characters and not UTF-8 bytes.
        const QString def = QString::fromUtf8(e.defaultText);
        EXPECT_GE(def.size(), 13) << e.name;
        EXPECT_LE(def.size(), 63) << e.name;
    }
    // The trailing blank and the open bracket belong to these texts: the rest of the checker's
    // message is joined on after them, such as the error number.
    EXPECT_EQ(C::gDriveRepair_VolumeCheckFailedWithError(), QStringLiteral("Volume check failed with error "));
    EXPECT_EQ(C::gDriveRepair_InternalFilesOverlap(), QStringLiteral("Internal files overlap ("));
    // This is the first reading of that entry, so the changed text must come through. It stays for
    // the rest of the program, so a later test must not expect the English default of this entry.
    EXPECT_EQ(C::gDriveRepair_InvalidMDBdrNxtCNID(), QStringLiteral("localised"));
    const int lookups = keys.size();
    // One lookup for each of the 109 entries: 108 in the loop and one for the entry read just
    // above. The two texts read before that were already known and added none.
    EXPECT_EQ(lookups, 109);
    for (int i = 0; i < C::Count(); ++i)
        C::EntryAt(i).read();
    EXPECT_EQ(keys.size(), lookups) << "a text was looked up twice";
    EXPECT_TRUE(keys.contains(QStringLiteral("gDriveCheckLanguageStrings.gDriveRepair_CheckingHFSPlusvolume")));
    Korvane_SetLocalisedLookupForTesting({});
}

// Guards the order of the rows. A general text such as "Invalid map node" also occurs in "Invalid
// map node linkage", so the longer one has to come first or its row could never be reached.
TEST(FsckMessageTable, EveryRowReplacesItsOwnSoughtTextAndEveryTextIsUsedOnce)
{
    ASSERT_EQ(gFsckMessageTable::Count(), 150);
    ASSERT_EQ(C::Count(), 109);
    int literals = 0;
    for (int i = 0; i < gFsckMessageTable::Count(); ++i) {
        const gFsckRow& row = gFsckMessageTable::Row(i);
        const QString sought = QString::fromLatin1(row.sought);
        gFsckFlags flags;
        // -2 is neither a row nor the -1 that means no match, so an index that Translate failed to
        // set shows up as a difference.
        int hit = -2;
        const QString shown = Translate(sought, flags, &hit);
        EXPECT_EQ(hit, i) << sought.toStdString();
        // RepairedSuccessfully is left out because it shows an empty line and not its replacement.
        // The other actions show the replacement here because all flags are still false.
        if (row.action == gFsckAction::None || row.action == gFsckAction::Rechecking
            || row.action == gFsckAction::AppearsOK || row.action == gFsckAction::NeedsRepair) {
            EXPECT_EQ(shown, row.Replacement()) << sought.toStdString();
        }
        if (!row.constant)
            ++literals;
    }
    // A new row with a fixed text changes this number and the 150 above; a new row with a text of
    // its own changes the 150 and each 109 in this file.
    EXPECT_EQ(literals, 41);
    // Each of the 109 texts is the replacement of exactly one row.
    int constantRows = 0;
    for (int t = 0; t < C::Count(); ++t) {
        int rows = 0;
        // Compares the function pointers, not the texts, so two entries with equal wording would
        // still be told apart.
        for (int i = 0; i < gFsckMessageTable::Count(); ++i)
            if (gFsckMessageTable::Row(i).constant == C::EntryAt(t).read)
                ++rows;
        EXPECT_EQ(rows, 1) << C::EntryAt(t).name;
        constantRows += rows;
    }
    // With the 41 fixed texts this makes 109 + 41 = 150, so no row points to a text that is absent
    // from the list.
    EXPECT_EQ(constantRows, 109);
}

// The part of a message outside the matched text is kept. "Invalid node type and Keys out of
// order" holds two known messages, but the search ends at the first matching row and the rest
// stays as it came. Letter case in the result is the table's, not the message's.
TEST(FsckMessageTable, TextsAsTheLogShowsThem)
{
    // "%@ " and "%s " are taken out with their blank, and so is the numbered form "%1$@ ". A "%s"
    // at the very end has no blank after it and stays, as in the case about the block count. An
    // unknown or empty message comes back unchanged.
    struct Case {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Checking HFS volume.", "Analyzing an HFS volume."},
        {"Checking HFS Plus volume.", "Analyzing an HFS Plus volume."},
        {"Checking Extents Overflow file.", "Analyzing the extents overflow file."},
        {"Checking volume bitmap.", "Comparing the volume bitmap to the catalog files."},
        {"Checking multi-linked files.", "Checking multi-linked files."},
        {"The volume %@ appears to be OK.", "The volume appears to be OK."},
        {"The volume %@ needs to be repaired.", "The volume needs to be repaired."},
        {"The volume %1$@ appears to be OK.", "The volume appears to be OK."},
        {"The volume %1$@ needs to be repaired.", "The volume needs to be repaired."},
        {"%1$@ %2$@ Checking Catalog file.", "Analyzing the catalog file."},
        {"Invalid map node linkage", "Invalid map node linkage"},
        {"Invalid map node", "Invalid map node"},
        {"INVALID NODE TYPE", "Invalid node type"},
        {"Invalid node type and Keys out of order", "Invalid node type and Keys out of order"},
        {"could not get primary MDB", "Could not get primary MDB"},
        {"Could not get primary MDB", "Could not get primary MDB"},
        {"Incorrect block count for file %s", "Incorrect block count for the file:  %s"},
        {"Missing thread record (id = 25)", "Missing thread record (id 25)"},
        {"Internal files overlap (file 4)", "Internal files overlap ( 4)"},
        {"volume check failed with error 8", "Volume check failed with error  8"},
        {"Invalid Request", "Permissions can only be repaired on a valid OS X startup drive."},
        {"Rebuilding Extents Overflow B-tree", "Rebuilding Extents Overflow B-tree."},
        {"%@ %@ Checking Catalog file.", "Analyzing the catalog file."},
        {"A message nobody knows", "A message nobody knows"},
        {"", ""},
    };
    // Each message gets new flags, so the cases can be put in any order.
    for (const Case& c : cases)
        EXPECT_EQ(Translate(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

// One set of flags passes through several messages here, so the order of the calls is part of the
// test: the same message reads differently before and after "Rechecking volume."
TEST(FsckMessageTable, TheFourActions)
{
    gFsckFlags flags;
    flags.lastscan = true;
    EXPECT_EQ(Translate(QStringLiteral("The volume %@ needs to be repaired."), flags),
              QStringLiteral("The volume needs to be repaired."));
    // Sets finalcheck and leaves lastscan as it was. From now on a volume that needs repair is one
    // that the repair could not mend.
    EXPECT_EQ(Translate(QStringLiteral("Rechecking volume."), flags), QStringLiteral("Rechecking volume."));
    EXPECT_TRUE(flags.finalcheck);
    EXPECT_TRUE(flags.lastscan);
    EXPECT_EQ(Translate(QStringLiteral("The volume %@ needs to be repaired."), flags),
              QStringLiteral("The volume could not be repaired."));
    // The message shows as an empty line, yet it still ends the last scan.
    EXPECT_EQ(Translate(QStringLiteral("The volume %@ was repaired successfully."), flags), QString());
    EXPECT_FALSE(flags.lastscan);

    gFsckFlags fatal;
    fatal.fatalerror = true;
    fatal.lastscan = true;
    // After a fatal error of the engine, a good verdict from fsck_hfs must not reach the log. The
    // text is dropped, but lastscan has to end all the same.
    EXPECT_EQ(Translate(QStringLiteral("The volume %@ appears to be OK."), fatal), QString());
    EXPECT_FALSE(fatal.lastscan);
    gFsckFlags clean;
    clean.lastscan = true;
    EXPECT_EQ(Translate(QStringLiteral("The volume %@ appears to be OK."), clean),
              QStringLiteral("The volume appears to be OK."));
    EXPECT_FALSE(clean.lastscan);
}

// A line is judged from its start, after at most a leading newline in these cases. That matters
// because the shell's output also holds the command line itself: its "echo COMPLETEDSTEP" must not
// count as the end of a step that has just begun.
TEST(CheckOutput, LinesAndWhatTheyMean)
{
    // Progress is done * 100 / total, kept within 0 to 100: 50 of 200 gives 25, 300 of 200 gives
    // 100, -5 of 10 gives 0. A total of zero or one that is absent also gives 0. "50 %)" inside a
    // quoted status belongs to a file name and is no percentage.
    struct Case {
        QByteArray line;
        Kind kind;
        const char* text;
        double percent;
    } cases[] = {
        {"COMPLETEDSTEP", Kind::StepEnd, "", 0},
        {"\nCOMPLETEDSTEP", Kind::StepEnd, "", 0},
        {"\nCOMPLETEDSTEP ", Kind::StepEnd, "", 0},
        {"# disktool -p disk2s3 && fsck_hfs -n -f -g /dev/rdisk2s3;echo COMPLETEDSTEP", Kind::Other, "", 0},
        {"xCOMPLETEDSTEP", Kind::Other, "", 0},
        {"COMPLETEDSTEPS", Kind::Other, "", 0},
        {"\nCOMPLETEDJOURNAL", Kind::JournalEnd, "", 0},
        {"\nJOURNALREFUSED", Kind::JournalRefused, "", 0},
        {"# diskutil enableJournal /dev/disk2s3 || echo JOURNALREFUSED;echo COMPLETEDJOURNAL", Kind::Other, "", 0},
        {"DATA,AnalyseBitmap,USEDBLOCKS,40,FREEBLOCKS,60,TOTALBLOCKS,100", Kind::EngineVerified, "", 0},
        {"\nDATA,AnalyseBitmap,USEDBLOCKS,40,FREEBLOCKS,60,TOTALBLOCKS,100", Kind::EngineVerified, "", 0},
        {"echo: DATA,AnalyseBitmap,USEDBLOCKS,40", Kind::Other, "", 0},
        {"DATA,ReplayJournal,Completed,0,0", Kind::JournalReplayed, "", 0},
        {"\nDATA,ReplayJournal,Completed,3,17", Kind::JournalReplayed, "", 0},
        {"DATA,ReplayJournal,Completed,3", Kind::Other, "", 0},
        {"DATA,ReplayJournal,Completed,3,17,9", Kind::Other, "", 0},
        {"DATA,ReplayJournal,Completed,-1,0", Kind::Other, "", 0},
        {"x DATA,ReplayJournal,Completed,0,0", Kind::Other, "", 0},
        {"# Extentor /dev/rdisk2s3 25;echo DATA,ReplayJournal,Completed,0,0", Kind::Other, "", 0},
        {"PROGRESS,Processing the extents btree,50,200,3,7", Kind::ExtentsProgress, "Processing the extents btree", 25},
        {"\nPROGRESS,Processing the catalog btree,300,200,3,7", Kind::CatalogProgress, "Processing the catalog btree",
         100},
        {"PROGRESS,Processing the catalog btree,5,0,3,7", Kind::CatalogProgress, "Processing the catalog btree", 0},
        {"PROGRESS,Processing the catalog btree,5", Kind::CatalogProgress, "Processing the catalog btree", 0},
        {"PROGRESS,Processing the catalog btree,-5,10", Kind::CatalogProgress, "Processing the catalog btree", 0},
        {"(25 %)", Kind::Percent, "", 25},
        {"\n(7%)", Kind::Percent, "", 7},
        {"(250 %)", Kind::Percent, "", 100},
        {"(S \"Checking file 50 %)\")", Kind::Status, "Checking file 50 %)", 0},
        {"FATALDISKERROR: Invalid catalog btree.", Kind::Fatal, "Invalid catalog btree.", 0},
        {"\nFATALDISKERROR: Invalid catalog btree.", Kind::Fatal, "Invalid catalog btree.", 0},
        {"(S \"Checking Catalog file.\" 2)", Kind::Status, "Checking Catalog file.", 0},
        {"\n(s no quotes", Kind::Status, "", 0},
        {"(E \"Invalid node type\")", Kind::FsckError, "", 0},
        {"ERROR,Cannot open /dev/rdisk9,-1", Kind::Other, "", 0},
        {"Determining correct file permissions.", Kind::PermissionsStart, "", 0},
        {"Error (-9973): no", Kind::PermissionsNotEnabled, "", 0},
        {"Error (-9998)", Kind::InvalidRequest, "", 0},
        {"Permissions corrected on /x", Kind::Corrected, "Permissions corrected on /x", 0},
    };
    // kind, text and percent are compared for each line, so an unrelated field that was filled by
    // mistake fails as well.
    for (const Case& c : cases) {
        const auto r = gDriveCheckOutput::Read(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line.toStdString();
        EXPECT_EQ(r.text, QString::fromUtf8(c.text)) << c.line.toStdString();
        EXPECT_DOUBLE_EQ(r.percent, c.percent) << c.line.toStdString();
    }
    // Of the two numbers after "Completed" the first is the count of transactions: "3,17" gives 3.
    // A count of 0 still reads as a finished replay, since the table above gives it the same kind.
    EXPECT_EQ(gDriveCheckOutput::Read("DATA,ReplayJournal,Completed,3,17").transactions, 3);
    EXPECT_EQ(gDriveCheckOutput::Read("DATA,ReplayJournal,Completed,0,0").transactions, 0);
}

// The verdict decides whether a volume counts as sound, and file and volume names are chosen by
// users. So the words must make up the whole message of an (S ...) line, with at most the name's
// placeholder after "The volume".
TEST(CheckOutput, OnlyTheCheckersOwnMessageIsAVerdict)
{
    // "Could not be repaired" raises needsRepair just as "needs to be repaired" does. Lines that
    // give no verdict leave both false, so false for ok does not by itself mean damage.
    struct Case {
        QByteArray line;
        bool ok;
        bool needsRepair;
    } cases[] = {
        {"(S \"The volume %@ appears to be OK.\" 1)", true, false},
        {"\n(S \"The volume appears to be OK.\")", true, false},
        {"(S \"The volume %@ needs to be repaired.\")", false, true},
        {"(S \"The volume %@ could not be repaired.\")", false, true},
        // The numbered placeholder of newer checkers.
        {"(S \"The volume %1$@ appears to be OK.\" 1)", true, false},
        {"(S \"The volume %1$@ needs to be repaired.\")", false, true},
        {"(S \"The volume %1$@ could not be repaired.\")", false, true},
        {"(S \"Checking file %1$@ The volume %1$@ appears to be OK.\")", false, false},
        // A name that holds the words is no verdict.
        {"(S \"Checking file The volume %@ appears to be OK.\")", false, false},
        {"(S \"Invalid file name The volume %@ appears to be OK.\")", false, false},
        {"(E \"The volume %@ appears to be OK.\")", false, false},
        {"The volume %@ appears to be OK.", false, false},
        {"# fsck_hfs -n /dev/rdisk2s3 ; echo \"The volume %@ appears to be OK.\"", false, false},
        {"disk2s3: The volume %@ appears to be OK.", false, false},
    };
    for (const Case& c : cases) {
        const auto r = gDriveCheckOutput::Read(c.line);
        EXPECT_EQ(r.verdictOk, c.ok) << c.line.toStdString();
        EXPECT_EQ(r.verdictNeedsRepair, c.needsRepair) << c.line.toStdString();
    }
}

TEST(CheckCommands, StepsOfEachMode)
{
    using S = gCheckStep;
    // The position in this list is the mode number: 0 verify, 1 repair, 2 rebuild, 3 permissions.
    // The first three end with the engine's check and then the fsck check, so that a repair is
    // judged by the same steps as a plain verify.
    const QList<QList<S>> modes = {{S::EngineVerify, S::FsckCheck},
                                   {S::FsckRepair, S::EngineVerify, S::FsckCheck},
                                   {S::FsckRebuild, S::EngineRebuild, S::FsckRepair, S::EngineVerify, S::FsckCheck},
                                   {S::PermissionRepair}};
    for (int mode = 0; mode < 4; ++mode) {
        // An ASSERT, because the loop below takes its range from the list and would compare steps
        // that do not exist.
        ASSERT_EQ(gDriveCheckCommands::StepCount(mode), modes[mode].size());
        // Steps are counted from 1 and the list from 0: Step(1, 1) is compared with modes[1][0],
        // which is FsckRepair.
        for (int n = 1; n <= modes[mode].size(); ++n)
            EXPECT_EQ(gDriveCheckCommands::Step(mode, n), modes[mode][n - 1]) << mode << " " << n;
    }
    // The resize's verify: the journal replayed, then as Verify.
    const int resize = gDriveCheckCommands::kResizeVerify;
    // The replay comes first, so the two checks after it see the volume with its journal already
    // worked in.
    ASSERT_EQ(gDriveCheckCommands::StepCount(resize), 3);
    EXPECT_EQ(gDriveCheckCommands::Step(resize, 1), S::JournalReplay);
    EXPECT_EQ(gDriveCheckCommands::Step(resize, 2), S::EngineVerify);
    EXPECT_EQ(gDriveCheckCommands::Step(resize, 3), S::FsckCheck);
    EXPECT_EQ(gDriveCheckCommands::FinalCheckStep(resize), 3);
    // The number of the step that runs FsckCheck: second of two for verify, third of three for
    // repair, fifth of five for rebuild. Permission repair has no such step and gives 0, which no
    // real step has.
    EXPECT_EQ(gDriveCheckCommands::FinalCheckStep(0), 2);
    EXPECT_EQ(gDriveCheckCommands::FinalCheckStep(1), 3);
    EXPECT_EQ(gDriveCheckCommands::FinalCheckStep(2), 5);
    EXPECT_EQ(gDriveCheckCommands::FinalCheckStep(3), 0);
}

// Whole lines are compared, blanks included, since they go to a shell as they stand. The pieces
// are joined without separators, so sudo brings its own trailing blank and root ends in the slash
// before "Extentor".
TEST(CheckCommands, LinesOfEveryStep)
{
    const gDriveCheckWords words{QStringLiteral("/usr/local/sbin/disktool"), QStringLiteral("/usr/local/sbin/fsck_hfs"),
                                 QStringLiteral("/usr/local/sbin/diskutil"), false};
    const QString sudo = QStringLiteral("sudo ");
    const QString root = QStringLiteral("nice -n -10 /usr/local/libexec/ostrelle/");
    const QString kill = QStringLiteral(" ; sudo -k ; exit");
    // The && keeps a step from running on a volume that could not be unmounted.
    const QString unmount = QStringLiteral("sudo /usr/local/sbin/disktool -p disk4s2 && ");
    using S = gCheckStep;
    // Extentor and fsck_hfs get the raw device /dev/rdisk4s2, while disktool and diskutil's
    // permission repair take the bare name. Permission repair is also the one step here without
    // the unmount before it.
    struct Case {
        S step;
        QString line;
    } cases[] = {
        {S::EngineVerify, unmount + "sudo nice -n -10 /usr/local/libexec/ostrelle/Extentor /dev/rdisk4s2 11"},
        {S::EngineRebuild, unmount + "sudo nice -n -10 /usr/local/libexec/ostrelle/Extentor /dev/rdisk4s2 23"},
        {S::JournalReplay, unmount + "sudo nice -n -10 /usr/local/libexec/ostrelle/Extentor /dev/rdisk4s2 25"},
        {S::FsckCheck, unmount + "sudo /usr/local/sbin/fsck_hfs -n -f -g /dev/rdisk4s2"},
        {S::FsckRepair, unmount + "sudo /usr/local/sbin/fsck_hfs -y -f -g /dev/rdisk4s2"},
        {S::FsckRebuild, unmount + "sudo /usr/local/sbin/fsck_hfs -r -f -g /dev/rdisk4s2"},
        {S::PermissionRepair, "sudo /usr/local/sbin/diskutil repairPermissions disk4s2"},
    };
    // The echo follows a semicolon and not &&, so the end of the step is reported even when the
    // unmount or the tool failed; success has to be read from the other lines.
    for (const Case& c : cases)
        EXPECT_EQ(gDriveCheckCommands::StepLine(c.step, QStringLiteral("disk4s2"), sudo, root, kill, words),
                  c.line + ";echo COMPLETEDSTEP ; sudo -k ; exit");
    // In the shell, && and || have equal rank and are read from the left, so JOURNALREFUSED is
    // printed when either the unmount or diskutil fails. COMPLETEDJOURNAL follows in both cases.
    // The two blanks after enableJournal are part of the expected line.
    EXPECT_EQ(gDriveCheckCommands::JournalLine(true, QStringLiteral("disk4s2"), sudo, kill, words),
              unmount + "sudo /usr/local/sbin/diskutil enableJournal  /dev/disk4s2 || echo JOURNALREFUSED;echo COMPLETEDJOURNAL ; sudo -k ; exit");
    gDriveCheckWords mounted = words;
    // With this set, the line no longer unmounts first. The case below also passes an empty sudo,
    // which leaves no prefix at all.
    mounted.journalOnMountedVolume = true;
    EXPECT_EQ(gDriveCheckCommands::JournalLine(false, QStringLiteral("disk4s2"), QString(), QStringLiteral(" ; exit"),
                                               mounted),
              "/usr/local/sbin/diskutil disableJournal  /dev/disk4s2 || echo JOURNALREFUSED;echo COMPLETEDJOURNAL ; exit");
}

// The name becomes part of a shell line, so one that does not have the plain form is refused
// outright and not quoted. An empty line is the answer for "nothing to run", and callers have to
// test for it.
TEST(CheckCommands, NamesAndWordsThatCouldChangeALineGiveNoLine)
{
    // All three words are filled in, so an empty line below can only come from the name.
    const gDriveCheckWords words{QStringLiteral("disktool"), QStringLiteral("fsck_hfs"), QStringLiteral("diskutil"),
                                 true};
    // Besides shell characters, this covers a path in place of a name, an empty name, a trailing
    // blank, a capital letter and a slice without its number. A name such as "disk2s3" or
    // "disk4s2" passes.
    for (const char* name : {"disk2s3 ; reboot", "disk2s3$(id)", "/dev/disk2s3", "", "disk2s3 ", "Disk2s3", "disk2s"})
        for (gCheckStep step : {gCheckStep::EngineVerify, gCheckStep::JournalReplay, gCheckStep::FsckCheck,
                                gCheckStep::PermissionRepair}) {
            EXPECT_TRUE(gDriveCheckCommands::StepLine(step, QString::fromUtf8(name), QString(), QString(), QString(),
                                                      words)
                            .isEmpty())
                << name;
            EXPECT_TRUE(gDriveCheckCommands::JournalLine(true, QString::fromUtf8(name), QString(), QString(), words)
                            .isEmpty());
        }
    // The reverse case: the name is good, but no tool path is known, so there is no command to
    // build.
    const gDriveCheckWords none;
    EXPECT_TRUE(gDriveCheckCommands::StepLine(gCheckStep::FsckCheck, QStringLiteral("disk2s3"), QString(), QString(),
                                              QString(), none)
                    .isEmpty());
}
