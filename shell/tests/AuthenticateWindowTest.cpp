// The password window against a scripted bash: acceptance, refusal, a user
// sudo does not admit, Cancel, and which prompts it answers.

#include "ShellTestSupport.h"

#include "core/MenuBar1.h"
#include "shell/ShellSupport.h"
#include "shell/gShellLanguageStrings.h"
#include "shell/gAuthenticateWindow.h"
#include "shell/testing/gScriptedBash.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>

// Google Test needs its environments registered before the tests run, which this static
// initialiser does without a main function here; the framework then owns the object.
static auto* const kQt = ::testing::AddGlobalTestEnvironment(new ShellQtEnvironment);

namespace {

// Runs the real window against a process the test controls. A test fills steps before it calls
// Constructor, because the window is driven by a timer from then on, and the checks after
// Constructor look at what the closed window left behind. Values that exist only while it is open
// are copied to locals inside a step.
class PasswordWindow : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        gAuthenticateWindow::SetProcessFactoryForTesting([this]() -> std::unique_ptr<gShellProcess> {
            // Read each time the window asks for a process, so a test can change useFeed or
            // admitted between two windows.
            if (useFeed) {
                auto p = std::make_unique<FeedProcess>();
                // Ownership passes to the window on return. The list keeps only a QPointer, which
                // turns null once the process is deleted.
                feeds << p.get();
                return p;
            }
            auto bash = std::make_unique<gScriptedBash>();
            bash->AcceptedPassword = QStringLiteral("right-one");
            bash->Admitted = admitted;
            bashes << bash.get();
            return bash;
        });
        gAuthenticateWindow::SetQuitForTesting([this] { ++quits; });
        // Each test drives the open window through `step`, called every 10 ms
        // with the window until it returns true; the window is closed after a
        // generous bound so that a failing test ends.
        gAuthenticateWindow::SetOpenedHookForTesting([this](gAuthenticateWindow* w) {
            // Being a child of the window, the timer goes away with it and cannot call a step on a
            // destroyed window.
            auto* driver = new QTimer(w);
            QObject::connect(driver, &QTimer::timeout, w, [this, w, driver] {
                // A step that returns false stays first and is tried again at the next tick, so
                // steps can wait for a state without blocking the event loop. At most one step
                // completes per tick.
                if (steps.isEmpty() || steps.first()(w)) {
                    if (!steps.isEmpty())
                        steps.removeFirst();
                    if (steps.isEmpty())
                        driver->stop();
                }
            });
            driver->start(10);
            // With the window as its context, this call is dropped if the window is destroyed
            // before the 20 seconds are over.
            QTimer::singleShot(20000, w, [w] {
                ADD_FAILURE() << "the window was still open";
                w->reject();
            });
        });
    }
    void TearDown() override
    {
        // The hooks capture this fixture, so they must be cleared before it is destroyed, or a
        // later window would call into a dead object.
        gAuthenticateWindow::SetProcessFactoryForTesting({});
        gAuthenticateWindow::SetQuitForTesting({});
        gAuthenticateWindow::SetOpenedHookForTesting({});
        ShellFixture::TearDown();
    }
    static std::function<bool(gAuthenticateWindow*)> Type(const QString& text)
    {
        return [text](gAuthenticateWindow* w) {
            // A click on a disabled button does nothing, so the step waits until OK is enabled,
            // which also lets a second Type follow a refused password.
            if (!w->PushButton1->isEnabled())
                return false;
            w->EditField2->setText(text);
            w->PushButton1->click();
            return true;
        };
    }
    static bool ButtonsBack(gAuthenticateWindow* w) { return w->PushButton1->isEnabled() && w->PushButton2->isEnabled(); }

    QList<std::function<bool(gAuthenticateWindow*)>> steps;
    QList<QPointer<gScriptedBash>> bashes;
    QList<QPointer<FeedProcess>> feeds;
    bool useFeed = false;
    bool admitted = true;
    int quits = 0;
};

TEST_F(PasswordWindow, TheRightPasswordIsProvedAndKept)
{
    steps = {Type(QStringLiteral("right-one"))};
    gAuthenticateWindow w;
    w.Constructor();
    EXPECT_TRUE(w.result);
    EXPECT_EQ(gRootPass, QStringLiteral("right-one"));
    ASSERT_EQ(bashes.size(), 1);
    // The first command makes sudo prompt and prints the marker once the password is accepted,
    // "sudo -k" drops the credentials again, and "exit" ends the bash. Only the first line is
    // compared, as the password follows it as "<password>".
    EXPECT_EQ(bashes[0]->LinesWritten.first(), QStringLiteral("sudo echo AUTHENTICATED ; sudo -k ; exit"));
    EXPECT_EQ(bashes[0]->PasswordsTried, QStringList{"right-one"});
    EXPECT_TRUE(bashes[0]->Environment.contains(QStringLiteral("TERM=dumb")));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Authenticate"));
    EXPECT_EQ(w.StaticText1->text(), QStringLiteral("Korvane requires that you type your password."));
    EXPECT_EQ(w.EditField2->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(w.EditField1->isReadOnly());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Korvane Prefs"))));
    const QByteArray log = LogText();
    EXPECT_TRUE(log.contains(" - Authenticate window opened\n"));
    // the window's answer is logged as its own, apart from the shell's
    EXPECT_EQ(log.count(" - Authenticate window: password sent\n"), 1);
    EXPECT_FALSE(log.contains(" - Password sent\n"));
    EXPECT_FALSE(log.contains("right-one"));
    EXPECT_EQ(quits, 0);
}

TEST_F(PasswordWindow, AWrongPasswordBringsTheButtonsBackWithTheTextKeptAndNoPasswordHeld)
{
    QString textAfterRefusal;
    QString passAfterRefusal;
    QString messageAfterRefusal;
    steps = {Type(QStringLiteral("wrong-one")),
             [&](gAuthenticateWindow* w) {
                 // The click disabled the buttons for the length of the check, so both being
                 // enabled again shows that the refusal has been handled.
                 if (!ButtonsBack(w))
                     return false;
                 textAfterRefusal = w->EditField2->text();
                 passAfterRefusal = gRootPass;
                 messageAfterRefusal = w->StaticText1->text();
                 return true;
             },
             Type(QStringLiteral("right-one"))};
    gAuthenticateWindow w;
    w.Constructor();
    EXPECT_EQ(textAfterRefusal, QStringLiteral("wrong-one"));
    EXPECT_EQ(passAfterRefusal, kNoPasswordGiven);
    // The window said why it stayed, and asked again once OK was pressed.
    EXPECT_EQ(messageAfterRefusal, gShellLanguageStrings::kText_PasswordRefused());
    EXPECT_EQ(w.StaticText1->text(), QStringLiteral("Korvane requires that you type your password."));
    EXPECT_TRUE(w.result);
    EXPECT_EQ(gRootPass, QStringLiteral("right-one"));
    // Nothing but the typed password ever reached a sudo prompt; the refused
    // bash was given up and the next check ran in a new one.
    ASSERT_EQ(bashes.size(), 2);
    // The window may already have deleted the refused bash, in which case its QPointer is null and
    // there is nothing left to compare.
    EXPECT_TRUE(bashes[0].isNull() || bashes[0]->PasswordsTried == QStringList{"wrong-one"});
    EXPECT_EQ(bashes[1]->PasswordsTried, QStringList{"right-one"});
}

TEST_F(PasswordWindow, AUserSudoDoesNotAdmitGetsAnEmptyFieldAndANewBash)
{
    admitted = false;
    QString textAfter;
    bool resultAfter = true;
    steps = {Type(QStringLiteral("any")),
             [&](gAuthenticateWindow* w) {
                 // The number of bashes shows that the refused one has been replaced, and the
                 // buttons show that the window is ready again; the field is read only when both
                 // hold.
                 if (bashes.size() < 2 || !ButtonsBack(w))
                     return false;
                 textAfter = w->EditField2->text();
                 resultAfter = w->result;
                 w->reject();  // File > Close
                 return true;
             }};
    gAuthenticateWindow w;
    w.Constructor();
    EXPECT_EQ(textAfter, QString());
    EXPECT_FALSE(resultAfter);
    EXPECT_FALSE(w.result);
    ASSERT_EQ(bashes.size(), 2);
    // The replacement was started without another password being typed, and it has not been told
    // to exit.
    EXPECT_TRUE(bashes[1]->IsRunning());
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(gDoQuit);
}

TEST_F(PasswordWindow, CancelQuitsTheApplicationAndIsImpossibleWhileChecking)
{
    struct Case {
        bool whileChecking;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        // The first case leaves gDoQuit true and quits at 1, so both are reset or the second case
        // would fail on old values.
        quits = 0;
        gDoQuit = false;
        if (c.whileChecking) {
            useFeed = true;  // a bash that never answers: the check stays open
            steps = {Type(QStringLiteral("x")), [&](gAuthenticateWindow* w) {
                         // Tries both ways to cancel during the check, the key and the button.
                         // Neither may set gDoQuit, so reject() is then needed to close the
                         // window.
                         QTest::keyClick(w, Qt::Key_Escape);
                         w->PushButton2->click();
                         EXPECT_FALSE(gDoQuit);
                         w->reject();
                         return true;
                     }};
        } else {
            steps = {[](gAuthenticateWindow* w) {
                QTest::keyClick(w, Qt::Key_Escape);
                return true;
            }};
        }
        gAuthenticateWindow w;
        w.Constructor();
        EXPECT_FALSE(w.result);
        EXPECT_EQ(gDoQuit, !c.whileChecking);
        EXPECT_EQ(quits, c.whileChecking ? 0 : 1);
    }
}

TEST_F(PasswordWindow, OnlyItsOwnPromptIsAnsweredOnceEvenWhenSplitAndAnEmptyPasswordIsALine)
{
    useFeed = true;
    QByteArray writtenAfterLookalikes, writtenAfterPrompt, writtenAtEnd;
    steps = {Type(QString()), [&](gAuthenticateWindow* w) {
                 FeedProcess* p = feeds.last();
                 // Discards what the window has written so far, so that the later calls return
                 // only its reactions to the bytes fed below.
                 p->TakeWritten();
                 // Takes the prompt from the environment the window itself passed on, cutting the
                 // 12 characters of "SUDO_PROMPT=", so the test does not depend on its wording.
                 const QByteArray prompt = p->environment.filter("SUDO_PROMPT=").value(0).mid(12).toUtf8();
                 p->Feed("sudo echo AUTHENTICATED ; sudo -k ; exit\r\n");
                 // The echo of the check line, a plain "Password:" and a differently worded sudo
                 // prompt must all go unanswered, or the password would be sent to something other
                 // than the window's own prompt.
                 p->Feed("Password:");
                 p->Feed("\r\n[sudo] password for jo: ");
                 writtenAfterLookalikes = p->TakeWritten();
                 // Cuts the prompt after four characters, so the window has to join two reads to
                 // recognise it.
                 p->Feed("\r\n" + prompt.left(4));
                 p->Feed(prompt.mid(4));
                 writtenAfterPrompt = p->TakeWritten();
                 p->Feed(prompt);  // a second prompt of the same check is not answered
                 writtenAtEnd = p->TakeWritten();
                 EXPECT_FALSE(w->result);
                 w->reject();
                 return true;
             }};
    gAuthenticateWindow w;
    w.Constructor();
    EXPECT_EQ(writtenAfterLookalikes, QByteArray());
    // An empty password is still sent as a line: no characters, then the line feed that ends
    // sudo's read.
    EXPECT_EQ(writtenAfterPrompt, QByteArray("\n"));
    EXPECT_EQ(writtenAtEnd, QByteArray());
    EXPECT_EQ(gRootPass, QString());
}

TEST_F(PasswordWindow, TheEchoOfTheCheckLineIsNoAcceptanceButALineFeedAndTheMarkerIs)
{
    useFeed = true;
    bool afterEcho = true;
    steps = {Type(QStringLiteral("right-one")), [&](gAuthenticateWindow* w) {
                 FeedProcess* p = feeds.last();
                 // The echo contains the marker word, but behind "sudo echo " and not at the start
                 // of a line, so it must not count as acceptance.
                 p->Feed("sudo echo AUTHENTICATED ; sudo -k ; exit\r\n");
                 afterEcho = w->result;
                 // The line feed that makes this marker valid ended the previous chunk, so the
                 // window must remember it across reads.
                 p->Feed("AUTHENTICATED\r\n");  // after the line feed left in front
                 return true;
             }};
    gAuthenticateWindow w;
    w.Constructor();
    EXPECT_FALSE(afterEcho);
    EXPECT_TRUE(w.result);
}

// Line ends and control characters never stay in the field, typed or
// pasted, so nothing but the password can reach sudo's prompt.
TEST_F(PasswordWindow, TheFieldDropsLineEndsAndControlCharactersPastedOrTyped)
{
    // Mixes line feeds, a carriage return, a tab, two control characters and the Unicode line
    // separator into "passwd!", the seven characters that should remain.
    const QString raw = QStringLiteral("pa\nss\x03wd\r\t\x7f\u2028!\n");
    QString pasted, typed, set;
    int cursorAfterPaste = -1;
    steps = {[&](gAuthenticateWindow* w) {
        QApplication::clipboard()->setText(raw);
        w->EditField2->setFocus();
        w->EditField2->setText(QStringLiteral("<>"));
        // Pasting between the two brackets shows that the text around the cursor is kept. The
        // cursor should move by the seven characters that remain, from 1 to 8, and not by the
        // length of the raw text.
        w->EditField2->setCursorPosition(1);
        w->EditField2->paste();
        pasted = w->EditField2->text();
        cursorAfterPaste = w->EditField2->cursorPosition();
        w->EditField2->clear();
        // Keys whose text is a control character, as a terminal-minded
        // keyboard layout or an input method may send them.
        for (const QString& text : {QStringLiteral("a"), QStringLiteral("\n"), QStringLiteral("\x03"),
                                    QStringLiteral("\x1b"), QStringLiteral("b")}) {
            // The key code is unknown, so the field has only the event's text to go by, and just
            // "a" and "b" may arrive.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
            QApplication::sendEvent(w->EditField2, &press);
        }
        typed = w->EditField2->text();
        // Setting the text from code is a third way in, beside pasting and typing, and has to drop
        // the same characters.
        w->EditField2->setText(raw);
        set = w->EditField2->text();
        w->reject();
        return true;
    }};
    gAuthenticateWindow w;
    w.Constructor();
    EXPECT_EQ(pasted, QStringLiteral("<passwd!>"));
    EXPECT_EQ(cursorAfterPaste, 8);
    EXPECT_EQ(typed, QStringLiteral("ab"));
    EXPECT_EQ(set, QStringLiteral("passwd!"));
}

TEST_F(PasswordWindow, FileCloseAndItsShortcutCloseTheWindowWhileWaitingAndWhileChecking)
{
    for (bool checking : {false, true}) {
        SCOPED_TRACE(checking ? "checking" : "waiting");
        useFeed = checking;  // a bash that never answers: the check stays open
        bool shortcutTried = false;
        steps.clear();
        if (checking)
            steps << Type(QStringLiteral("x"));
        steps << [&](gAuthenticateWindow* w) {
            // A window shortcut works only in the active window, so the step asks for activation
            // and tries again at the next tick.
            if (!w->isActiveWindow()) {
                w->activateWindow();
                return false;
            }
            shortcutTried = true;
            QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
            return true;
        };
        gAuthenticateWindow w;
        QElapsedTimer t;
        t.start();
        w.Constructor();
        // Shows that the step really pressed the shortcut, since a window closed for another
        // reason would pass the checks on visibility and result too.
        EXPECT_TRUE(shortcutTried);
        EXPECT_FALSE(w.isVisible());
        // The limit lies below the fixture's 20 seconds, so a window closed by that timer cannot
        // pass as closed by the shortcut.
        EXPECT_LT(t.elapsed(), 15000) << "closed by the bound, not by the shortcut";
        EXPECT_FALSE(w.result);
        EXPECT_EQ(quits, 0);
    }
    // The menu item itself, chosen while the window is in front.
    steps = {[&](gAuthenticateWindow* w) {
        if (!w->isActiveWindow()) {
            w->activateWindow();
            return false;
        }
        // trigger() activates the action without a key event, so this covers the menu item apart
        // from its shortcut.
        MenuBar1::Accessor()->Item(QStringLiteral("FileClose"))->trigger();
        return true;
    }};
    gAuthenticateWindow w;
    w.Constructor();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.result);
}

}  // namespace
