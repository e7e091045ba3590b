// The privileged shell's conversation, on byte streams fed by hand.

#include "ShellTestSupport.h"

#include "shell/ShellSupport.h"
#include "shell/gAuthenticatedShell.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// Checks what gAuthenticatedShell types into its bash, and which signals it raises, for a given
// run of output bytes. A FeedProcess takes the place of the bash: Feed hands output to the shell
// and TakeWritten returns what was typed since the last look. The Conversation fixture records
// lines, asks and signals, and plays the password window through a callback. A session runs in a
// fixed order: Initialise writes the handshake, a prompt is answered, AUTHENTICATED accepts the
// password, and AUTHENTIKILL ends the handshake and lets the queue start. The stored password is
// global, so its state carries over from one shell to the next.
static auto* const kQt = ::testing::AddGlobalTestEnvironment(new ShellQtEnvironment);

namespace {

// The terminal's echo of the handshake. Both marker words stand in it, but far right of the second
// byte, so a correct reader takes neither for the marker itself.
const QByteArray kHandshakeEcho = "sudo echo AUTHENTICATED ; sudo -k ; echo AUTHENTIKILL\r\n";

class Conversation : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        shell = std::make_unique<gAuthenticatedShell>();
        // The shell owns the process; proc is a borrowed pointer, replaced on each start. Read it
        // only after Initialise has run.
        shell->SetProcessFactory([this] {
            auto p = std::make_unique<FeedProcess>();
            proc = p.get();
            return p;
        });
        // Plays the password window. duringAsk runs before the password is stored, so a test can
        // feed output or look at gRootPass as if the window were still open.
        shell->SetPasswordAsker([this] {
            ++asks;
            if (duringAsk)
                duringAsk();
            Shell_SetRootPass(passwordToGive);
        });
        // A line ends at the carriage return, so the line feed of "\r\n" becomes the first byte of
        // the next line. That is why recorded lines mostly begin with "\n".
        QObject::connect(shell.get(), &gPrivilegedShell::GotLine, [this](const QByteArray& l) { lines << l; });
        QObject::connect(shell.get(), &gPrivilegedShell::ReadyToStart, [this] { ++ready; events << "ready"; });
        QObject::connect(shell.get(), &gPrivilegedShell::Done, [this] { ++done; events << "done"; });
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so without this the shell would outlive the
        // lists and counters that its handlers write to.
        shell.reset();
        ShellFixture::TearDown();
    }
    // Starts the bash and takes the handshake line away.
    void Start()
    {
        shell->Initialise();
        ASSERT_NE(proc, nullptr);
        ASSERT_EQ(proc->TakeWritten(), gAuthenticatedShell::HandshakeLine().toUtf8() + "\n");
    }
    // Read from the shell on every call, because a new bash gets a new token; a copy kept from
    // before is stale.
    QByteArray Prompt() const { return shell->PromptToken(); }
    // The bash as far as an accepted handshake.
    void Accept()
    {
        Start();
        // Stored before the prompt arrives, so the shell answers by itself and asks stays 0.
        Shell_SetRootPass(QStringLiteral("hunter22"));
        proc->Feed(kHandshakeEcho + Prompt());
        ASSERT_EQ(proc->TakeWritten(), QByteArray("hunter22\n"));
        // The first "\r\n" closes the line the prompt stood on. AUTHENTIKILL must follow
        // AUTHENTICATED, as acceptance alone does not raise ReadyToStart.
        proc->Feed("\r\nAUTHENTICATED\r\nAUTHENTIKILL\r\n");
    }

    std::unique_ptr<gAuthenticatedShell> shell;
    FeedProcess* proc = nullptr;
    int asks = 0, ready = 0, done = 0;
    QString passwordToGive = QStringLiteral("hunter22");
    std::function<void()> duringAsk;
    QList<QByteArray> lines;
    // Ready, done and a test's own marks in one list, for the order between them, which the
    // counters can't show.
    QStringList events;
};

TEST(CheckLine, FindsTheNeedleOnlyAtTheFirstOrSecondByte)
{
    // The needle's first occurrence must be at index 0 or 1: "\nDONEXT" has it at 1 and matches,
    // "\n\nDONEXT" at 2 and does not. Index 1 is allowed for the line feed left over from the line
    // before. An empty needle matches nothing.
    struct Case {
        QByteArray line, needle;
        bool expected;
    } cases[] = {
        {"DONEXT", "DONEXT", true},
        {"\nDONEXT", "DONEXT", true},
        {"\n\nDONEXT", "DONEXT", false},
        {"\nmapwright /dev/rdisk3;echo DONEXT", "DONEXT", false},
        {"", "DONEXT", false},
        {"DONE", "DONEXT", false},
        {"xDONEXT", "DONEXT", true},
        {"xyDONEXT", "DONEXT", false},
        // the first occurrence decides, not a later one
        {"\n\nDONEXT DONEXT", "DONEXT", false},
        {"DONEXT", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gPrivilegedShell::CheckLine(c.line, c.needle), c.expected) << c.line.toStdString();
}

TEST_F(Conversation, StartsAPlainBashWithAPromptOfItsOwnAndWritesTheHandshake)
{
    Start();
    // The options keep bash from reading startup files and from using its line editor, so no
    // user's settings or editing sequences get into the output being parsed.
    EXPECT_EQ(proc->argv, (QStringList{"/bin/bash", "--noprofile", "--norc", "--noediting"}));
    EXPECT_TRUE(proc->environment.contains("TERM=dumb"));
    EXPECT_TRUE(proc->environment.contains("PS1="));
    EXPECT_TRUE(proc->environment.contains("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    // sudo prints this token as its prompt, which lets the shell tell a password request from
    // other output that merely says "Password".
    EXPECT_TRUE(proc->environment.contains("SUDO_PROMPT=" + QString::fromLatin1(Prompt())));
    EXPECT_GE(Prompt().size(), 20);
    EXPECT_FALSE(Prompt().contains("Password"));
    // every bash gets a new one
    const QByteArray first = Prompt();
    // The first bash has to end before Initialise is called for a second one.
    proc->End();
    shell->Initialise();
    EXPECT_NE(Prompt(), first);
}

TEST_F(Conversation, MarkerSplitAcrossReadsIsOneLineAndTheEchoIsNoAcceptance)
{
    Start();
    Shell_SetRootPass(QStringLiteral("hunter22"));
    proc->Feed(kHandshakeEcho);
    EXPECT_EQ(ready, 0);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("echo AUTHENTICATED"));
    proc->Feed(Prompt());
    proc->TakeWritten();
    // The marker arrives in two reads and must be held back until its line end: "AUTHEN" and
    // "TICATED" together are still no acceptance without the "\r".
    proc->Feed("\r\nAUTHEN");
    proc->Feed("TICATED");
    EXPECT_EQ(ready, 0);
    proc->Feed("\r\n");
    EXPECT_TRUE(shell->passaccepted);
    // the handshake's own sudo still runs: nothing starts before its end
    EXPECT_EQ(ready, 0);
    proc->Feed("AUTHENTIKILL\r\n");
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(lines.last(), QByteArray("\nAUTHENTIKILL"));
    // a later end marker is an ordinary line
    proc->Feed("AUTHENTIKILL\r\n");
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(lines.size(), 4);
}

TEST_F(Conversation, PromptSplitAcrossReadsIsAnsweredOnce)
{
    Start();
    Shell_SetRootPass(QStringLiteral("hunter22"));
    proc->Feed(kHandshakeEcho);
    const QByteArray prompt = Prompt();
    // Five bytes of a token of at least 20: not yet a prompt, so nothing may be typed.
    proc->Feed(prompt.left(5));
    EXPECT_TRUE(proc->written.isEmpty());
    proc->Feed(prompt.mid(5));
    EXPECT_EQ(proc->TakeWritten(), QByteArray("hunter22\n"));
    // An empty read and then the prompt's line end each give the shell another chance to look at
    // its buffer; the answered prompt must not be found there again.
    proc->Feed("");
    proc->Feed("\r\n");
    EXPECT_TRUE(proc->written.isEmpty());
    EXPECT_EQ(asks, 0);
}

TEST_F(Conversation, TextThatOnlyLooksLikeAPromptIsNeverAnswered)
{
    Start();
    Shell_SetRootPass(QStringLiteral("hunter22"));
    const QByteArray lookalikes[] = {
        "Password:", "[sudo] password for jo: ", "Enter Password: ", "Password:\r\nPassword:",
        "x " + Prompt(),  // the prompt text further right than byte 2
    };
    for (const QByteArray& text : lookalikes) {
        proc->Feed(text);
        // Ends the line, so that each text is judged on its own and not as a tail of the one
        // before.
        proc->Feed("\r\n");
    }
    EXPECT_TRUE(proc->written.isEmpty()) << proc->written.toStdString();
    EXPECT_EQ(asks, 0);
    // The very first "Password:" has no line feed in front. This one comes from the fourth text,
    // and shows that lookalikes reach the owner as ordinary lines.
    EXPECT_TRUE(lines.contains(QByteArray("\nPassword:")));
}

TEST_F(Conversation, WithoutAPasswordTheWindowIsAskedBeforeTheFirstAnswer)
{
    Start();
    // The case depends on an empty store: with a password held, the prompt would be answered
    // without a window.
    ASSERT_TRUE(Shell_HoldsNoPassword());
    proc->Feed(kHandshakeEcho + Prompt());
    EXPECT_EQ(asks, 1);
    // what the window verified is sent, and never the placeholder
    EXPECT_EQ(proc->TakeWritten(), QByteArray("hunter22\n"));
    EXPECT_EQ(gRootPass, QStringLiteral("hunter22"));
}

TEST_F(Conversation, AWindowClosedWithoutAPasswordAbandonsTheCommandInsteadOfSendingTheRefusedOne)
{
    passwordToGive = kNoPasswordGiven;
    Start();
    proc->Feed(kHandshakeEcho + Prompt());
    EXPECT_EQ(asks, 1);
    // nothing typed at the prompt: the bash is ended
    EXPECT_EQ(proc->TakeWritten(), QByteArray());
    // With no password to give, the shell closes the process itself, and Done follows from that.
    EXPECT_EQ(proc->closes, 1);
    EXPECT_EQ(done, 1);
}

TEST_F(Conversation, WhileQuittingNoWindowOpensAndNothingIsSent)
{
    gDoQuit = true;
    Start();
    proc->Feed(kHandshakeEcho + Prompt());
    EXPECT_EQ(asks, 0);
    EXPECT_EQ(proc->TakeWritten(), QByteArray());
    EXPECT_EQ(done, 1);
}

TEST_F(Conversation, RefusalThenPromptInOneReadOpensOneWindowAndAnswersOnce)
{
    Start();
    Shell_SetRootPass(QStringLiteral("old-password"));
    proc->Feed(kHandshakeEcho + Prompt());
    ASSERT_EQ(proc->TakeWritten(), QByteArray("old-password\n"));
    passwordToGive = QStringLiteral("new-password");
    QString passDuringAsk;
    duringAsk = [&] { passDuringAsk = gRootPass; };
    // The refusal opens the window, and the prompt behind it in the same read must use the
    // password just given instead of opening a second one.
    proc->Feed("\r\nSorry, try again.\r\n" + Prompt());
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(passDuringAsk, kNoPasswordGiven);  // the refused one is forgotten first
    EXPECT_EQ(proc->TakeWritten(), QByteArray("new-password\n"));
    // True although no AUTHENTICATED line was fed: the password came from the window.
    EXPECT_TRUE(shell->passaccepted);
    EXPECT_FALSE(lines.contains(QByteArray("\nSorry, try again.")));
}

TEST_F(Conversation, APromptArrivingWhileTheWindowIsOpenIsAnsweredAfterwardsOnceWithTheNewPassword)
{
    Start();
    Shell_SetRootPass(QStringLiteral("old-password"));
    proc->Feed(kHandshakeEcho + Prompt());
    proc->TakeWritten();
    passwordToGive = QStringLiteral("new-password");
    QByteArray writtenWhileOpen;
    // Feed is called here from inside the outer Feed. The nested call may store the bytes but must
    // not answer, since gRootPass holds no password yet.
    duringAsk = [&] {
        // the window's nested event loop: the shell's output keeps coming
        proc->Feed("" + Prompt());
        writtenWhileOpen = proc->written;
    };
    // Stops at the "\r", which is enough to end the refusal line; the prompt then arrives from
    // within duringAsk.
    proc->Feed("\r\nSorry, try again.\r");
    EXPECT_TRUE(writtenWhileOpen.isEmpty());
    EXPECT_EQ(proc->TakeWritten(), QByteArray("new-password\n"));
    EXPECT_EQ(asks, 1);
    EXPECT_FALSE(shell->processing);
}

TEST_F(Conversation, HandshakeEndingWithoutAcceptanceAsksAndStartsOver)
{
    Start();
    Shell_SetRootPass(QStringLiteral("hunter22"));
    proc->Feed(kHandshakeEcho + Prompt());
    proc->TakeWritten();
    // AUTHENTIKILL without an AUTHENTICATED before it means that the handshake failed. The shell
    // asks again and writes the handshake line to the same bash.
    proc->Feed("\r\njo is not in the sudoers file.\r\nAUTHENTIKILL\r\n");
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(proc->TakeWritten(), gAuthenticatedShell::HandshakeLine().toUtf8() + "\n");
    EXPECT_EQ(ready, 0);
    // The end marker of a failed handshake is kept from the owner, while that of an accepted one
    // is delivered.
    EXPECT_FALSE(lines.contains(QByteArray("\nAUTHENTIKILL")));
}

// sudo gives up on its prompt (its passwd_timeout) while the password
// window is open: what the user then types is never written to the bash,
// which reads commands again; the handshake's end starts a new one.
TEST_F(Conversation, APromptSudoGaveUpOnWhileTheWindowWasOpenIsNeverAnswered)
{
    const QByteArray gaveUp = "\r\nsudo: timed out reading password\r\nsudo: a password is required\r\n";
    // The first-prompt round has to come first: it relies on no password being stored, and the
    // other round stores one.
    for (bool afterRefusal : {false, true}) {
        SCOPED_TRACE(afterRefusal ? "after a refusal" : "first prompt");
        asks = 0;
        ready = 0;
        // Typed at a bash that reads commands, the part after the semicolon would run touch, with
        // ${IFS} as the blank. The leading "Kv9" is what the log is searched for below.
        passwordToGive = QStringLiteral("Kv9;touch${IFS}x");
        Start();
        if (afterRefusal) {
            Shell_SetRootPass(QStringLiteral("old-password"));
            proc->Feed(kHandshakeEcho + Prompt());
            ASSERT_EQ(proc->TakeWritten(), QByteArray("old-password\n"));
            // The new prompt and sudo's giving up both arrive while the window is open, so by the
            // time there is a password the prompt is no longer the last thing printed.
            duringAsk = [&] { proc->Feed("\n" + Prompt() + gaveUp); };
            proc->Feed("\r\nSorry, try again.\r");
        } else {
            duringAsk = [&] { proc->Feed(gaveUp); };
            proc->Feed(kHandshakeEcho + Prompt());
        }
        EXPECT_EQ(asks, 1);
        EXPECT_EQ(proc->TakeWritten(), QByteArray()) << "typed at a prompt that had gone";
        // The handshake ends without acceptance: a new window, a new handshake.
        duringAsk = nullptr;
        passwordToGive = QStringLiteral("right-one");
        proc->Feed("AUTHENTIKILL\r\n");
        EXPECT_EQ(asks, 2);
        EXPECT_EQ(proc->TakeWritten(), gAuthenticatedShell::HandshakeLine().toUtf8() + "\n");
        proc->Feed(kHandshakeEcho + Prompt());
        EXPECT_EQ(proc->TakeWritten(), QByteArray("right-one\n"));
        proc->Feed("\r\nAUTHENTICATED\r\nAUTHENTIKILL\r\n");
        EXPECT_EQ(ready, 1);
        EXPECT_FALSE(LogText().contains("Kv9")) << LogText().toStdString();
        // Ends this round's bash so that the next Start gets a fresh one.
        proc->End();
    }
}

TEST_F(Conversation, APromptWithAnythingAfterItIsNotAnswered)
{
    Start();
    Shell_SetRootPass(QStringLiteral("hunter22"));
    // A prompt counts only while nothing follows it. One byte behind the token means that sudo is
    // no longer waiting there.
    proc->Feed(kHandshakeEcho + Prompt() + "x");
    proc->Feed("");
    EXPECT_EQ(proc->TakeWritten(), QByteArray());
}

// A handshake that ends without acceptance and no password to try again
// with ends the bash, so the owner hears Done rather than nothing.
TEST_F(Conversation, AHandshakeEndingWithoutAcceptanceAndNoPasswordEndsInDone)
{
    struct Case {
        const char* what;
        bool quitting;
    } cases[] = {{"the window closed without one", false}, {"the application quits", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        done = 0;
        // Lowered for the first answer, because a prompt met while quitting is not answered; the
        // case's own value is set only after that.
        gDoQuit = false;
        Start();
        Shell_SetRootPass(QStringLiteral("stored-one"));
        proc->Feed(kHandshakeEcho + Prompt());
        proc->TakeWritten();
        passwordToGive = kNoPasswordGiven;
        gDoQuit = c.quitting;
        proc->Feed("\r\nSorry, try again.\r\n");
        // sudo's last refusal; then its handshake ends.
        proc->Feed("sudo: 3 incorrect password attempts\r\nAUTHENTIKILL\r\n");
        EXPECT_EQ(proc->TakeWritten(), QByteArray());
        EXPECT_EQ(done, 1);
        EXPECT_EQ(ready, 0);
    }
}

TEST_F(Conversation, EmptyQueueRaisesReadyToStartOnce)
{
    Accept();
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(proc->written.isEmpty());
}

// One end-of-queue variant: whether commands run with the root prefixes, whether the bash is to
// exit afterwards, and the exact line expected last.
struct QueueCase {
    bool root;
    bool killWhenDone;
    QByteArray lastLine;
};

class QueueEnd : public Conversation, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueEnd, SendsQueuedLinesInOrderEachAfterTheMarkerThenTheEndLine)
{
    const QueueCase c = GetParam();
    Global_SetCommandPrefixes(c.root);
    // Filled before Initialise, so the end of the handshake sends the first command instead of
    // raising ReadyToStart.
    shell->commandslist = {QStringLiteral("first one"), QStringLiteral("second")};
    shell->KillWhenDone = c.killWhenDone;
    shell->Initialise();
    proc->TakeWritten();
    proc->Feed(kHandshakeEcho);
    // No prompt is fed: a sudo that needs no password goes straight to its marker.
    proc->Feed("AUTHENTICATED\r\n");
    EXPECT_TRUE(proc->written.isEmpty());
    proc->Feed("AUTHENTIKILL\r\n");
    // The appended echo makes bash print DONEXT once the command has finished, which is the cue
    // for the next one.
    EXPECT_EQ(proc->TakeWritten(), QByteArray("first one;echo DONEXT\n"));
    // In this echo DONEXT starts at index 15, or 16 with the line feed in front, so it does not
    // count as the marker and the second command stays queued.
    proc->Feed("first one;echo DONEXT\r\noutput\r\n");
    EXPECT_TRUE(proc->written.isEmpty());
    proc->Feed("DONEXT\r\n");
    EXPECT_EQ(proc->TakeWritten(), QByteArray("second;echo DONEXT\n"));
    EXPECT_EQ(shell->commandslist, QStringList());
    // The list is already empty, so this marker brings the closing line instead of a command.
    proc->Feed("DONEXT\r\n");
    EXPECT_EQ(proc->TakeWritten(), c.lastLine);
    proc->Feed("echo ALLDONE\r\nALLDONE\r\n");
    proc->End();
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(lines.last(), QByteArray("\nALLDONE"));
    EXPECT_FALSE(lines.contains(QByteArray("\nDONEXT")));
    EXPECT_EQ(events, QStringList{"done"});
    const QByteArray log = LogText();
    EXPECT_LT(log.indexOf(" - first one\n"), log.indexOf(" - second\n"));
}

// "sudo -k" appears only without root and with KillWhenDone; as root there are no sudo credentials
// to drop, and without KillWhenDone the bash stays open.
INSTANTIATE_TEST_SUITE_P(Prefixes, QueueEnd,
                         ::testing::Values(QueueCase{false, true, "echo ALLDONE ; sudo -k ; exit\n"},
                                           QueueCase{false, false, "echo ALLDONE\n"},
                                           QueueCase{true, true, "echo ALLDONE ; exit\n"},
                                           QueueCase{true, false, "echo ALLDONE\n"}));

TEST_F(Conversation, QueueMarkerAfterTheBashEndedWritesNothing)
{
    Accept();
    // Lowered by hand rather than through End, to have a marker arrive from a bash that is already
    // gone.
    proc->running = false;
    proc->Feed("DONEXT\r\n");
    EXPECT_TRUE(proc->written.isEmpty());
}

TEST_F(Conversation, TickleSendsTheHeadOfAQueueFilledAfterTheHandshake)
{
    Accept();
    shell->commandslist = {QStringLiteral("late")};
    // Nothing is running whose marker could start the queue, so Tickle types a bare "echo DONEXT".
    // The marker it prints then fetches "late".
    shell->Tickle();
    EXPECT_EQ(proc->TakeWritten(), QByteArray("echo DONEXT\n"));
    proc->Feed("echo DONEXT\r\nDONEXT\r\n");
    EXPECT_EQ(proc->TakeWritten(), QByteArray("late;echo DONEXT\n"));
}

TEST_F(Conversation, DoneWaitsForTheLinesOfARunningPass)
{
    Start();
    Shell_SetRootPass(QStringLiteral("old"));
    proc->Feed(kHandshakeEcho + Prompt());
    duringAsk = [&] {
        proc->Feed("last words\r\n");
        // Done must not overtake the line fed just before it: it is held back until the outer pass
        // has delivered "last words".
        proc->End();  // the bash ends while the window is open
        events << "asked";
    };
    proc->Feed("\r\nSorry, try again.\r\n");
    EXPECT_EQ(events, (QStringList{"asked", "done"}));
    EXPECT_EQ(lines.last(), QByteArray("\nlast words"));
}

TEST_F(Conversation, UnendedRestIsNeverDeliveredAndTheNextBashFollowsIt)
{
    Accept();
    // Has no line end, so it stays in the buffer through End and the next Initialise, and "
    // more\r\n" completes it to "\npartial more".
    proc->Feed("partial");
    proc->End();
    EXPECT_FALSE(lines.contains(QByteArray("\npartial")));
    lines.clear();
    shell->Initialise();
    proc->Feed(" more\r\n");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QByteArray("\npartial more"));
}

TEST_F(Conversation, OwnersGetEveryLineAsPrintedWhileTheLogNeverHoldsThePassword)
{
    Start();
    // Chosen to occur inside ordinary output such as "Mac1234": owners must get such lines
    // unchanged, while the log must not show the digits.
    Shell_SetRootPass(QStringLiteral("1234"));
    proc->Feed(kHandshakeEcho + Prompt());
    proc->Feed("\r\nAUTHENTICATED\r\nAUTHENTIKILL\r\n");
    lines.clear();
    const QList<QByteArray> printed = {"Mapsmith,Partition,2,Apple_HFS,Mac1234,409640,1234000", "1234",
                                       "bash: 1234: command not found"};
    for (const QByteArray& l : printed)
        proc->Feed(l + "\r\n");
    ASSERT_EQ(lines.size(), printed.size());
    for (int i = 0; i < printed.size(); ++i)
        EXPECT_EQ(lines.at(i), '\n' + printed.at(i));
    // The log: every message after its time stamp, none holding the password.
    QStringList messages;
    // Cuts off everything up to the first " - ", since the digits of a time stamp could hold
    // "1234" by chance.
    for (const QString& l : QString::fromUtf8(LogText()).split(QLatin1Char('\n')))
        messages << l.section(QStringLiteral(" - "), 1);
    EXPECT_FALSE(messages.join(QLatin1Char('\n')).contains(QLatin1String("1234"))) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("Password sent")));
}

TEST_F(Conversation, KillYourselfClosesWithoutTypingAndDoesNotReenter)
{
    Accept();
    int nested = 0;
    QObject::connect(shell.get(), &gPrivilegedShell::Done, [&] {
        // the owner's Done handler calls it again while the first pass runs
        EXPECT_TRUE(shell->killing);
        // The call returns without effect because killing is still up; otherwise Done would call
        // KillYourself again without end.
        shell->KillYourself();
        ++nested;
    });
    // Output still waiting in the process at the kill is dropped, not delivered as a last line.
    proc->pending = "left over\r\n";
    shell->KillYourself();
    EXPECT_EQ(proc->written, QByteArray());
    EXPECT_EQ(proc->closes, 1);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(shell->killing);
    EXPECT_FALSE(lines.contains(QByteArray("\nleft over")));
    // with no bash running it does nothing
    shell->KillYourself();
    EXPECT_EQ(proc->closes, 1);
}

TEST_F(Conversation, KillYourselfFromAGotLineHandlerStopsTheRunningPass)
{
    Accept();
    // Connected after the fixture's own handler, and Qt calls direct connections in order, so
    // "\nSTOP" is recorded before the kill. "after" came in the same read and must be discarded.
    QObject::connect(shell.get(), &gPrivilegedShell::GotLine, [&](const QByteArray& l) {
        if (gPrivilegedShell::CheckLine(l, "STOP"))
            shell->KillYourself();
    });
    lines.clear();
    proc->Feed("STOP\r\nafter\r\n");
    EXPECT_EQ(lines, QList<QByteArray>{"\nSTOP"});
    EXPECT_EQ(done, 1);
}

TEST_F(Conversation, CancelSendsALineBashAcceptsAndEndsTheBashWhenItStaysUp)
{
    struct Case {
        bool root;
        QByteArray line;
    } cases[] = {{false, "sudo -k ; exit\n"}, {true, "exit\n"}};
    for (const Case& c : cases) {
        Global_SetCommandPrefixes(c.root);
        for (bool throughWriteLine : {false, true}) {
            done = 0;
            // Cancel gives the bash this long to exit by itself before closing it; kept short
            // because the FeedProcess here never exits on its own.
            shell->SetCancelGraceMs(50);
            Accept();
            proc->TakeWritten();
            if (throughWriteLine) {
                shell->Write(QStringLiteral("\x03"));
                // gSudoKill is made to be appended to a command and starts with a separator, which
                // bash rejects at the start of a line. It is therefore sent without it, after an
                // interrupt byte of its own, hence two in all.
                shell->WriteLine(gSudoKill);
                EXPECT_EQ(proc->TakeWritten(), "\x03\x03" + c.line);
            } else {
                shell->Cancel();
                EXPECT_EQ(proc->TakeWritten(), "\x03" + c.line);
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return done == 1; }, 10000));
            EXPECT_EQ(proc->closes, 1);
        }
    }
}

TEST_F(Conversation, CancelLeavesABashThatEndedInTime)
{
    shell->SetCancelGraceMs(50);
    Accept();
    shell->Cancel();
    proc->End();
    // Guards the look at closes below, should the process be deleted during the wait.
    QPointer<FeedProcess> p = proc;
    // Four times the grace period, so a close that was still pending would have happened by now.
    QTest::qWait(200);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->closes, 0);
    EXPECT_EQ(done, 1);
}

}  // namespace

namespace {

TEST(RootPass, IsHeldInABufferOfItsOwnSoThatItCanBeOverwritten)
{
    const QString typed = QStringLiteral("typed-text");
    // QString shares its buffer between copies and detaches on writing. Overwriting a shared
    // password would therefore clear a new copy and leave the old text in memory.
    QString copy = typed;  // the password field keeps its own reference
    Shell_SetRootPass(copy);
    EXPECT_EQ(gRootPass, typed);
    EXPECT_TRUE(gRootPass.isDetached());
    EXPECT_NE(gRootPass.constData(), copy.constData());
    Shell_WipeRootPass();
    EXPECT_TRUE(Shell_HoldsNoPassword());
    EXPECT_EQ(copy, typed);  // only the shell's own copy is touched
}

}  // namespace
