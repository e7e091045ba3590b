// The resize dialog against a scripted privileged shell: the query it sends,
// what the boundary line sets (slider in percent, size field in MB), the
// floor, the close rules, the sizes it returns in device blocks on 512- and
// 4096-byte devices, the lines that refuse a resize, and that it closes only
// once its query's bash has ended.

#include "core/gOstrelleGlobals.h"
#include "dialogs/gDriveResizeVolumeWindow.h"
#include "platform/Platform.h"
#include "shell/ShellSupport.h"
#include "shell/testing/gScriptedShell.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Window = gDriveResizeVolumeWindow;

// Fixture that runs the real dialog against a scripted shell. A test fills `engine` or sets
// `blocks` first, then calls Open, and reads the window's values once Open returns. `commands`,
// `messages` and `shells` collect what the dialog did, so they hold the evidence for the checks
// that follow.
class ResizeWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt allows one application object per process, so the first test creates it and later
        // ones find it. QApplication keeps references to argc and argv, which is why both are
        // static.
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "dialogs_resize_gui";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ASSERT_TRUE(dir.isValid());
        platform::testing::SetPreferencesFolder(dir.path());
        platform::testing::SetSupportFolder(QStringLiteral("/opt/kv tools/"));
        Global_SetCommandPrefixes(false);
        Shell_WipeRootPass();
        Window::SetShellFactoryForTesting([this](QObject* parent) -> gPrivilegedShell* {
            auto* shell = new gScriptedShell(parent);
            // Every command the shell passes here is recorded, but only one naming Extentor gets
            // the lines in `engine`. Any other gets an empty answer.
            shell->Responder = [this](const QString& command) {
                commands << command;
                return command.contains(QLatin1String("Extentor")) ? engine : QList<QByteArray>{};
            };
            // Only the Extentor query can hang, and only in a test that set `blocks`. Both members
            // are read when the command runs, not when the factory is installed.
            shell->Blocks = [this](const QString& command) {
                return blocks && command.contains(QLatin1String("Extentor"));
            };
            shells << shell;
            return shell;
        });
        // A message has to be answered or it would keep the test waiting. The text is taken at
        // once, while the press of the first button is queued with a zero timer, so it happens
        // after this observer has returned. With `d` as context, the press is dropped if the
        // dialog is gone by then.
        gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
            messages << d->StaticText1->text();
            QTimer::singleShot(0, d, [d] { d->buttons_Action(0); });
        });
    }
    void TearDown() override
    {
        // The factory, the opened hook and the observer outlive a single test, and their lambdas
        // capture this fixture or a test's locals. Left in place, they would reach a destroyed
        // object in the next test.
        Window::SetShellFactoryForTesting(nullptr);
        Window::SetOpenedHookForTesting(nullptr);
        gDialogTesting::SetDialogObserver({});
        platform::testing::SetSupportFolder(std::nullopt);
        platform::testing::SetPreferencesFolder(std::nullopt);
        Shell_WipeRootPass();
    }

    // Opens the dialog; `act` runs inside its loop once Start is enabled, the
    // refusal has been shown, or 5 s have passed. A dialog still open 15 s
    // later is closed, so no test hangs.
    void Open(Window& w, const QString& volume, double additional, double blockSize, double length,
              const QString& caption, std::function<void(Window*)> act)
    {
        Window::SetOpenedHookForTesting([this, act](Window* win) {
            // Allocated on the heap because the poll lambda still needs it after this hook has
            // returned. The lambda deletes it on the tick that ends the polling.
            auto* clock = new QElapsedTimer;
            clock->start();
            auto* poll = new QTimer(win);
            QObject::connect(poll, &QTimer::timeout, win, [=, this] {
                // Both conditions are needed: the refusal text alone does not prove that its
                // message has reached the observer, and a test that counts messages would then
                // read the list too early.
                const bool refused = !win->Value_Refusal.isEmpty() && !messages.isEmpty();
                if (!win->buttons[0]->flag_enabled && !refused && clock->elapsed() < 5000)
                    return;
                // Stopped before `act` is queued, so `act` runs exactly once. A further tick would
                // also use the deleted clock.
                poll->stop();
                delete clock;
                QTimer::singleShot(50, win, [act, win] { act(win); });
            });
            poll->start(10);
            // Counted from the opening of the window, not from the start of `act`, so the wait of
            // up to 5 s for the query is part of it.
            QTimer::singleShot(15000, win, [win] { win->reject(); });
        });
        w.Constructor(volume, additional, blockSize, length, caption, nullptr);
    }
    static void Key(Window* w, Qt::Key key) { QTest::keyClick(w, key); }
    static void Type(Window* w, const QString& text)
    {
        // The field already holds a size set from the boundary line. Selecting it all makes the
        // typed text replace that size instead of being added to it.
        w->Size_EditField->setFocus();
        w->Size_EditField->selectAll();
        QTest::keyClicks(w->Size_EditField, text);
    }
    QStringList Sent() const { return shells.LinesWritten(); }
    bool AnyShellRunning() const { return shells.AnyRunning(); }

    QTemporaryDir dir;
    QList<QByteArray> engine;
    bool blocks = false;
    QStringList commands, messages;
    gScriptedShellList shells;
};

// 100 MB volume (4 KiB allocation blocks) with 50 MB free after its entry:
// used 20 MB, used area ending at 40 MB.
const QList<QByteArray> kHundredMB = {"Extentor,GetBitMap,firstunusedblock,5120",
                                      "Extentor,GetBitMap,lastusedblock,10240",
                                      "PrintBoundaries,0,81920,40960,204800"};

// The largest size is the volume plus the free space after it: 204800 + 102400 = 307200 blocks of
// 512 bytes, or 150 MB. The slider counts percent of that, so the present 100 MB stands at 66.7,
// shown as 67, and position 100 gives all 307200 blocks.
TEST_F(ResizeWindow, BoundaryQuerySetsSliderAndFieldAndTheSliderAtFullTakesAllTheFreeSpace)
{
    engine = kHundredMB;
    Window w;
    int minimum = -1, value = -1;
    QString field;
    Open(w, QStringLiteral("disk2s3"), 102400, 512, 204800, QStringLiteral("Apple HFS"), [&](Window* win) {
        minimum = win->Size_Slider->minimum();
        value = win->Size_Slider->value();
        field = win->Size_EditField->text();
        win->Size_Slider->setValue(100);
        win->buttons_Action(0);
    });
    // `commands` holds the command as the shell's responder gets it, while Sent gives the whole
    // written line with sudo, the `sudo -k` and the exit around it.
    EXPECT_TRUE(commands.contains(QStringLiteral("/opt/kv\\ tools/Extentor /dev/rdisk2s3 6")))
        << commands.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Sent().contains(QStringLiteral("sudo /opt/kv\\ tools/Extentor /dev/rdisk2s3 6 ; sudo -k ; exit")));
    EXPECT_EQ(minimum, 14);  // 20 MB of 150 MB, rounded up
    EXPECT_EQ(value, 67);
    EXPECT_EQ(field, QStringLiteral("100"));
    EXPECT_TRUE(w.success);
    EXPECT_TRUE(w.Value_Changed);
    EXPECT_EQ(w.Value_Max, 307200);
    EXPECT_EQ(w.Value_NewBlocks, 307200);
    EXPECT_EQ(w.Value_TotalBlocks, 204800);
    EXPECT_EQ(w.Value_EmbedOffset, 0);
    EXPECT_FALSE(w.Value_Defrag);
    EXPECT_FALSE(AnyShellRunning());
}

// The field is clamped to the largest size as it is typed, visibly, and the
// slider follows every key, not only when the field loses the focus.
TEST_F(ResizeWindow, TheSliderFollowsTheFieldAsItIsTypedAndTheLargestSizeIsShown)
{
    engine = kHundredMB;
    Window w;
    QList<int> slider;
    QStringList field;
    Open(w, QStringLiteral("disk2s3"), 102400, 512, 204800, QStringLiteral("Apple HFS"), [&](Window* win) {
        win->Size_EditField->setFocus();
        win->Size_EditField->selectAll();
        // One key at a time, because the slider and the clamping must be seen after each key.
        // Typing "300" in one go would show only the end state.
        for (const char* key : {"3", "0", "0"}) {
            QTest::keyClicks(win->Size_EditField, QString::fromLatin1(key));
            slider << win->Size_Slider->value();
            field << win->Size_EditField->text();
        }
        win->buttons_Action(1);
    });
    // 3 MB is below the slider's minimum (14 %); 30 MB of 150 is 20 %; 300
    // becomes 150, the largest, and the slider goes to its end.
    EXPECT_EQ(field, (QStringList{"3", "30", "150"}));
    EXPECT_EQ(slider, (QList<int>{14, 20, 100}));
}

// One typed text with the field, the size in 512-byte blocks and the defragment decision it must
// lead to.
struct TypedCase {
    const char* typed;
    const char* shown;     // the field after it lost the focus
    double newBlocks;
    bool defrag;
};

class TypedSizes : public ResizeWindow, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedSizes, AreFlooredAtTheUsedSizeAndDecideTheDefragmentAfterRounding)
{
    const TypedCase& c = GetParam();
    engine = kHundredMB;
    Window w;
    QString shown;
    Open(w, QStringLiteral("disk2s3"), 102400, 512, 204800, QStringLiteral("Apple HFS"), [&](Window* win) {
        Type(win, QString::fromLatin1(c.typed));
        // Called directly so that the floor is applied before the field is read. While typing,
        // only the upper limit is enforced, which is why a "3" can stand in the field.
        win->Size_EditField_LostFocus();
        shown = win->Size_EditField->text();
        win->buttons_Action(0);
    });
    EXPECT_EQ(shown, QString::fromLatin1(c.shown));
    EXPECT_TRUE(w.success);
    EXPECT_TRUE(w.Value_Changed);
    EXPECT_EQ(w.Value_NewBlocks, c.newBlocks);
    EXPECT_EQ(w.Value_Defrag, c.defrag);
}

// One MB is 2048 blocks and sizes round down to multiples of 8. The used area ends at 81920 and
// the margin is 16 blocks, so 81936 is the smallest size that needs no defragment. 40.01 MB is
// 81940.48 blocks, rounded to 81936, just enough; 40.005 MB is 81930.24, rounded to 81928, which
// is too small.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedSizes,
    ::testing::Values(TypedCase{"30", "30", 61440, true},        // inside the used area
                      TypedCase{"5", "20", 40960, true},         // below the used size: raised to it
                      TypedCase{"abc", "20", 40960, true},       // no number: 0, raised
                      TypedCase{"40.01", "40.01", 81936, false}, // just past the used area and the margin
                      TypedCase{"40.005", "40.005", 81928, true},// rounded down into the margin
                      TypedCase{"500", "150", 307200, false},    // above the largest size: the largest, shown
                      TypedCase{"150.5", "150", 307200, false}));

// The engine's lines stay in 512-byte sectors, so eight of them make one device block: 204800
// becomes 25600, 40960 becomes 5120 and 81920 becomes 10240. The allocation size alone stays in
// sectors: 81920 / 10240 = 8.
TEST_F(ResizeWindow, OnA4096ByteDeviceTheSectorsBecomeDeviceBlocks)
{
    engine = kHundredMB;  // the same volume: 25600 blocks of 4096 bytes
    Window w;
    int minimum = -1;
    Open(w, QStringLiteral("disk5s2"), 0, 4096, 25600, QStringLiteral("Apple HFS"), [&](Window* win) {
        minimum = win->Size_Slider->minimum();
        Type(win, QStringLiteral("50"));
        Key(win, Qt::Key_Return);
    });
    EXPECT_EQ(minimum, 20);
    EXPECT_TRUE(w.success);
    EXPECT_TRUE(w.Value_Changed);
    EXPECT_EQ(w.Value_TotalBlocks, 25600);
    EXPECT_EQ(w.Value_UsedBlocks, 5120);
    EXPECT_EQ(w.Value_LastUsed, 10240);
    EXPECT_EQ(w.Value_NewBlocks, 12800);  // 50 MB of 4096-byte blocks
    EXPECT_FALSE(w.Value_Defrag);
    EXPECT_EQ(w.Value_AllocationSectors, 8);
}

// The offset of 64 sectors becomes 64 / 8 = 8 device blocks. The lower-case caption still has to
// lead to the engine query, since the offset can only come from its answer.
TEST_F(ResizeWindow, AWrappedVolumeReportsItsOffsetInDeviceBlocks)
{
    engine = {"Extentor,GetBitMap,lastusedblock,10240", "PrintBoundaries,64,81920,40960,204800"};
    Window w;
    Open(w, QStringLiteral("disk5s2"), 0, 4096, 25608, QStringLiteral("apple hfs"), [&](Window* win) {
        win->buttons_Action(0);
    });
    EXPECT_TRUE(w.success);
    EXPECT_FALSE(w.Value_Changed);  // Start untouched
    EXPECT_EQ(w.Value_EmbedOffset, 8);
}

TEST_F(ResizeWindow, OtherVolumesEchoTheirEntryAsWhollyUsedAndCanOnlyGrow)
{
    Window w;
    int minimum = -1, value = -1;
    Open(w, QStringLiteral("disk2s4"), 4096, 4096, 256, QStringLiteral("MSDOS"), [&](Window* win) {
        minimum = win->Size_Slider->minimum();
        value = win->Size_Slider->value();
        win->Size_Slider->setValue(50);
        win->buttons_Action(0);
    });
    // The entry's 256 blocks of 4096 bytes are 2048 sectors, echoed as last used, used and total
    // alike. With the used size equal to the total, the floor is the present size.
    EXPECT_TRUE(Sent().contains(QStringLiteral("sudo echo PrintBoundaries,0,2048,2048,2048 ; sudo -k ; exit")))
        << Sent().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(commands.isEmpty());  // no engine run
    EXPECT_EQ(minimum, 6);            // 256 of 4352 blocks
    EXPECT_EQ(value, 6);
    EXPECT_TRUE(w.success);
    EXPECT_TRUE(w.Value_Changed);
    EXPECT_EQ(w.Value_TotalBlocks, 256);
    EXPECT_EQ(w.Value_EmbedOffset, 0);
    EXPECT_EQ(w.Value_NewBlocks, 2304);  // 9 MB, half of 17 MB rounded up
    EXPECT_FALSE(w.Value_Defrag);
}

// Start without an edit counts as success but leaves Value_Changed false, so a caller has to look
// at both. Escape gives no success even though the slider was moved first.
TEST_F(ResizeWindow, StartUntouchedAndEscapeAfterAChangeChangeNothing)
{
    engine = kHundredMB;
    Window untouched;
    Open(untouched, QStringLiteral("disk2s3"), 102400, 512, 204800, QStringLiteral("Apple HFS"),
         [](Window* win) { Key(win, Qt::Key_Enter); });
    EXPECT_TRUE(untouched.success);
    EXPECT_FALSE(untouched.Value_Changed);

    Window escaped;
    Open(escaped, QStringLiteral("disk2s3"), 102400, 512, 204800, QStringLiteral("Apple HFS"), [](Window* win) {
        win->Size_Slider->setValue(30);
        Key(win, Qt::Key_Escape);
    });
    EXPECT_FALSE(escaped.success);
}

// Engine output that must block the resize; `name` also becomes part of the generated test's name.
struct RefusedCase {
    const char* name;
    QList<QByteArray> lines;
    const char* message;  // a part of the message shown
};

class RefusedLines : public ResizeWindow, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLines, KeepStartDisabledAndSayWhy)
{
    engine = GetParam().lines;
    Window w;
    // Both start at the value that fails the checks, so the test cannot pass if the lambda never
    // ran.
    bool stillOpen = false, startEnabled = true;
    Open(w, QStringLiteral("disk2s3"), 102400, 512, 204800, QStringLiteral("Apple HFS"), [&](Window* win) {
        startEnabled = win->buttons[0]->flag_enabled;
        Key(win, Qt::Key_Return);  // does nothing
        stillOpen = win->isVisible();
        win->buttons_Action(0);    // neither does Start
        stillOpen = stillOpen && win->isVisible();
        // Escape comes last, since it is the one step here that closes the window. Without it the
        // test would sit until the 15 s limit.
        Key(win, Qt::Key_Escape);
    });
    EXPECT_FALSE(startEnabled);
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(w.success);
    // An ASSERT rather than an EXPECT, because the next line reads messages[0] and must not run on
    // an empty list.
    ASSERT_EQ(messages.size(), 1) << GetParam().name;
    EXPECT_TRUE(messages[0].contains(QString::fromLatin1(GetParam().message))) << messages[0].toStdString();
}

// In the bitmap case the boundary line itself is good, the same numbers as in the accepted volume,
// yet the fatal error before it must still refuse the resize. The last case has no boundary line
// at all.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLines,
    ::testing::Values(
        RefusedCase{"wrapped", {"PrintBoundaries,0,81920,40960,-2147483648"}, "cannot be right"},
        RefusedCase{"negative", {"PrintBoundaries,-64,81920,40960,204800"}, "cannot be right"},
        RefusedCase{"used>total", {"PrintBoundaries,0,81920,409600,204800"}, "cannot be right"},
        RefusedCase{"zero", {"PrintBoundaries,0,0,0,0"}, "cannot be right"},
        RefusedCase{"short", {"PrintBoundaries,0,8"}, "cannot be right"},
        RefusedCase{"bitmap",
                    {"FATALDISKERROR: Unable to get the volume bitmap.", "PrintBoundaries,0,81920,40960,204800"},
                    "Unable to get the volume bitmap."},
        RefusedCase{"not HFS+", {"FATALDISKERROR: The volume header's signature is wrong.", "ERROR,Not HFS+"},
                    "problem found on it"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "used>total"
        // becomes "used_total". Names must still differ after the replacement. The cast is needed
        // because isalnum is undefined for negative char values.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// In a shell line the semicolon would start a second command, so the name has to be refused before
// anything is written. The user still gets one message.
TEST_F(ResizeWindow, ANameThatIsNoDeviceNameSendsNothing)
{
    Window w;
    Open(w, QStringLiteral("disk2s3;reboot"), 0, 512, 2048, QStringLiteral("Apple HFS"),
         [](Window* win) { Key(win, Qt::Key_Escape); });
    EXPECT_TRUE(Sent().isEmpty());
    EXPECT_FALSE(w.success);
    EXPECT_EQ(messages.size(), 1);
}

// Neither Start nor a refusal ever comes, so `act` begins only after the 5 s limit in Open and
// this test takes at least that long. Button 1 then closes the window with the query still
// hanging, and no shell may be running once Open has returned.
TEST_F(ResizeWindow, WithoutABoundaryLineStartStaysDisabledAndClosingWaitsForTheQuery)
{
    blocks = true;  // the engine never answers
    Window w;
    bool enabled = true;
    Open(w, QStringLiteral("disk2s3"), 0, 512, 2048, QStringLiteral("Apple HFS"), [&](Window* win) {
        enabled = win->buttons[0]->flag_enabled;
        Key(win, Qt::Key_Return);
        win->buttons_Action(1);
    });
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(w.success);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(AnyShellRunning());
}

} // namespace
