// The privileged shell with a real bash in a pseudo-terminal: as root with the
// root prefixes, and (when run as root) as a test user with a password under
// real sudo, through the real password window.
//
// The sudo scenarios run in a child copy of this program started as the test
// user "korvsh<process id>", whom the parent creates with a fresh random password and
// a sudoers rule, and removes again afterwards.

#include "ShellTestSupport.h"
#include "SudoTestUser.h"

#include "shell/ShellSupport.h"
#include "shell/gAuthenticateWindow.h"
#include "shell/gAuthenticatedShell.h"
#include "shell/gPtyProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <iostream>

#include <csignal>
#include <unistd.h>

static auto* const kQt = ::testing::AddGlobalTestEnvironment(new ShellQtEnvironment);

namespace {

// The test user of one run is named after the run's process id, so that runs
// on one machine at the same time (several build trees) leave each other be.
const QString kUserPrefix = QStringLiteral("korvsh");
constexpr int kLimitMs = 30000;  // generous bound of each wait; never a measure

// Processes whose command line is exactly `cmdline` (arguments joined by blanks).
int CountProcesses(const QByteArray& cmdline)
{
    int n = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QByteArray text = f.readAll();
        text.replace('\0', ' ');
        if (text.trimmed() == cmdline)
            ++n;
    }
    return n;
}

// Runs one shell to its end and keeps what it delivered.
struct ShellRun {
    explicit ShellRun(gAuthenticatedShell& s) : shell(s)
    {
        QObject::connect(&shell, &gPrivilegedShell::GotLine, [this](const QByteArray& l) { lines << l; });
        QObject::connect(&shell, &gPrivilegedShell::ReadyToStart, [this] { ++ready; });
        QObject::connect(&shell, &gPrivilegedShell::Done, [this] { ++done; });
    }
    int IndexOfLine(const QByteArray& text) const
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i] == text || lines[i] == '\n' + text)
                return i;
        return -1;
    }
    gAuthenticatedShell& shell;
    QList<QByteArray> lines;
    int ready = 0, done = 0;
};

// ------------------------------------------------------- the terminal itself

TEST(PtyProcess, OutputLeftInTheTerminalIsReadBeforeCompleted)
{
    gPtyProcess p;
    QByteArray seen;
    bool completed = false;
    QObject::connect(&p, &gShellProcess::DataAvailable, [&] { seen += p.ReadAll(); });
    QObject::connect(&p, &gShellProcess::Completed, [&] {
        completed = true;
        seen += p.ReadAll();
        EXPECT_TRUE(seen.contains("last-words")) << seen.toStdString();
        EXPECT_FALSE(p.IsRunning());
    });
    ASSERT_TRUE(p.Execute({"/bin/sh", "-c", "printf 'one\\ntwo\\n'; printf last-words"}, {"PATH=/usr/bin:/bin"}));
    EXPECT_GT(p.PID(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed; }, kLimitMs));
    EXPECT_TRUE(seen.startsWith("one\r\ntwo\r\nlast-words")) << seen.toStdString();
}

TEST(PtyProcess, ChildHasTheTerminalAndOnlyTheEnvironmentGiven)
{
    gPtyProcess p;
    QByteArray seen;
    bool completed = false;
    QObject::connect(&p, &gShellProcess::DataAvailable, [&] { seen += p.ReadAll(); });
    QObject::connect(&p, &gShellProcess::Completed, [&] { completed = true; });
    ASSERT_TRUE(p.Execute({"/bin/sh", "-c", "tty -s && echo has-tty; echo \"x${HOME}x${ONLY}x\"; ls /proc/self/fd | wc -l"},
                          {"PATH=/usr/bin:/bin", "ONLY=given"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed; }, kLimitMs));
    EXPECT_TRUE(seen.contains("has-tty\r\n")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("xxgivenx\r\n")) << seen.toStdString();
    // 0, 1, 2 and the one ls opens to list them: nothing of ours leaks in
    EXPECT_TRUE(seen.contains("\r\n4\r\n")) << seen.toStdString();
}

TEST(PtyProcess, CloseEndsTheChildAndItsJobs)
{
    const QByteArray marker = "sleep 811" + QByteArray::number(getpid() % 1000);
    gPtyProcess p;
    int completed = 0;
    QObject::connect(&p, &gShellProcess::Completed, [&] { ++completed; });
    QObject::connect(&p, &gShellProcess::DataAvailable, [&] { p.ReadAll(); });
    ASSERT_TRUE(p.Execute(Shell_BashCommand(), Shell_BashEnvironment("unused")));
    p.WriteLine(marker + " & " + marker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountProcesses(marker) == 2; }, kLimitMs));
    p.Close();
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(p.IsRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return CountProcesses(marker) == 0; }, kLimitMs));
    p.Close();  // nothing left to end
    EXPECT_EQ(completed, 1);
}

// ------------------------------------------------------------ as root

class AsRoot : public ShellFixture {};

TEST_F(AsRoot, TheQueueRunsWithoutSudoInOrderAndDoneFollowsAllDone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: runs the queue with the root command prefixes";
    Global_SetCommandPrefixes(true);
    gAuthenticatedShell shell;
    int asks = 0;
    shell.SetPasswordAsker([&] { ++asks; });
    ShellRun run(shell);
    shell.commandslist = {QStringLiteral("echo first-$((40+2)) ; id -u"), QStringLiteral("echo second-$((20+1))")};
    shell.KillWhenDone = true;
    shell.Initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.done == 1; }, kLimitMs));
    const int first = run.IndexOfLine("first-42");
    const int uid = run.IndexOfLine("0");
    const int second = run.IndexOfLine("second-21");
    const int all = run.IndexOfLine("ALLDONE");
    EXPECT_GE(first, 0);
    EXPECT_GT(uid, first);
    EXPECT_GT(second, uid);
    EXPECT_GT(all, second);
    // after it only bash's own farewell
    for (int i = all + 1; i < run.lines.size(); ++i)
        EXPECT_TRUE(run.lines[i].trimmed().isEmpty() || run.lines[i].trimmed() == "exit") << run.lines[i].toStdString();
    EXPECT_EQ(run.ready, 0);
    EXPECT_EQ(asks, 0);
    EXPECT_FALSE(shell.IsRunning());
}

// ---------------------------------------------- as the test user, under sudo

bool InSudoChild() { return qEnvironmentVariableIsSet("KORVANE_SUDO_CHILD"); }

class SudoAsUser : public ShellFixture {
protected:
    void SetUp() override
    {
        if (!InSudoChild())
            GTEST_SKIP() << "runs only inside the test user's copy (see SudoScenarios)";
        ShellFixture::SetUp();
        password = qEnvironmentVariable("KORVANE_SUDO_CHILD");
        ASSERT_FALSE(password.isEmpty());
        // The test plays the user at the password window: it types the next
        // of `typed` whenever OK can be pressed.
        gAuthenticateWindow::SetOpenedHookForTesting([this](gAuthenticateWindow* w) {
            ++windows;
            auto* typist = new QTimer(w);
            QObject::connect(typist, &QTimer::timeout, w, [this, w] {
                if (!w->PushButton1->isEnabled())
                    return;
                if (typed.isEmpty()) {
                    ADD_FAILURE() << "the password window asked once more than expected";
                    w->reject();
                    return;
                }
                w->EditField2->setText(typed.takeFirst());
                ++attempts;
                w->PushButton1->click();
            });
            typist->start(20);
        });
    }
    void TearDown() override
    {
        gAuthenticateWindow::SetOpenedHookForTesting({});
        if (!password.isEmpty()) {
            const QByteArray log = LogText();
            EXPECT_FALSE(log.contains(password.toUtf8())) << "the log holds the password";
            EXPECT_TRUE(log.contains(" - Password sent\n"));
            if (HasFailure())
                std::cout << "The shell's log:\n" << log.toStdString() << std::endl;
        }
        ShellFixture::TearDown();
    }
    // Where the shell logged the output line `text` (after "### ", with or
    // without the line feed in front), or -1.
    static qsizetype IndexOfLoggedLine(const QByteArray& log, const QByteArray& text)
    {
        const qsizetype plain = log.indexOf(" - ### " + text + '\n');
        return plain >= 0 ? plain : log.indexOf(" - ### \n" + text + '\n');
    }
    // Answers to sudo's prompts: the shell's, and the password window's checks.
    static qsizetype ShellAnswers(const QByteArray& log) { return log.count(" - Password sent\n"); }
    static qsizetype WindowAnswers(const QByteArray& log)
    {
        return log.count(" - Authenticate window: password sent\n");
    }
    QString password;
    QStringList typed;
    int windows = 0, attempts = 0;
};

TEST_F(SudoAsUser, FirstPromptOpensTheWindowThenTheQueueRunsAsRootInOrder)
{
    typed = {password};
    gAuthenticatedShell shell;
    ShellRun run(shell);
    shell.commandslist = {QStringLiteral("sudo id -u ; echo first-$((40+2))"),
                          QStringLiteral("sudo sh -c 'echo second-$(id -u)'")};
    shell.KillWhenDone = true;
    shell.Initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.done == 1; }, kLimitMs));
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(gRootPass, password);
    EXPECT_TRUE(shell.passaccepted);
    const int uid = run.IndexOfLine("0");
    const int first = run.IndexOfLine("first-42");
    const int second = run.IndexOfLine("second-0");
    EXPECT_GE(uid, 0);
    EXPECT_GT(first, uid);
    EXPECT_GT(second, first);
    EXPECT_GT(run.IndexOfLine("ALLDONE"), second);
    EXPECT_EQ(run.ready, 0);
    // The head of the queue was typed only after the handshake's sudo had
    // ended: a line typed while it runs is read by that sudo and lost.
    const QByteArray log = LogText();
    const qsizetype end = IndexOfLoggedLine(log, "AUTHENTIKILL");
    EXPECT_GE(end, 0);
    EXPECT_GT(log.indexOf(" - sudo id -u ; echo first-$((40+2))\n"), end);
    EXPECT_EQ(WindowAnswers(log), attempts);
}

TEST_F(SudoAsUser, AWrongPasswordIsRefusedAndAskedAgain)
{
    Shell_SetRootPass(QStringLiteral("not-the-password"));
    // at the window, first a typing mistake, then the right one
    typed = {QStringLiteral("still-wrong"), password};
    gAuthenticatedShell shell;
    ShellRun run(shell);
    // What the shell had handled when it said it was ready for a line.
    QByteArray logAtReady;
    QObject::connect(&shell, &gPrivilegedShell::ReadyToStart, [&] { logAtReady = LogText(); });
    shell.Initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.ready == 1; }, kLimitMs));
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(gRootPass, password);
    // ready only once the handshake's sudo has ended (its "AUTHENTIKILL")
    EXPECT_GE(IndexOfLoggedLine(logAtReady, "AUTHENTIKILL"), 0) << "ready while the handshake's sudo still ran";
    shell.WriteLine(QStringLiteral("sudo id -un") + gSudoKill);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.done == 1; }, kLimitMs));
    EXPECT_GE(run.IndexOfLine("root"), 0);
    // Each prompt answered exactly once: the refused first answer, the
    // answer to sudo's prompt after its refusal, and the prompt of the
    // line's sudo (the handshake dropped the credentials); the window's own
    // checks apart, one per OK.
    const QByteArray log = LogText();
    EXPECT_EQ(ShellAnswers(log), 3);
    EXPECT_EQ(WindowAnswers(log), attempts);
    EXPECT_GT(log.indexOf(" - sudo id -un ; sudo -k ; exit\n"), IndexOfLoggedLine(log, "AUTHENTIKILL"));
}

TEST_F(SudoAsUser, KillYourselfEndsARunningSleepAndItsChildren)
{
    Shell_SetRootPass(password);
    const QByteArray a = "sleep 912" + QByteArray::number(getpid() % 1000);
    const QByteArray b = "sleep 913" + QByteArray::number(getpid() % 1000);
    gAuthenticatedShell shell;
    ShellRun run(shell);
    shell.commandslist = {QStringLiteral("sudo sh -c '%1 & %2 ; wait'").arg(QString::fromLatin1(a), QString::fromLatin1(b))};
    shell.Initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountProcesses(a) == 1 && CountProcesses(b) == 1; }, kLimitMs));
    shell.KillYourself();
    EXPECT_EQ(run.done, 1);
    EXPECT_FALSE(shell.IsRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return CountProcesses(a) + CountProcesses(b) == 0; }, kLimitMs))
        << "root's sleeps outlived the shell";
    EXPECT_EQ(windows, 0);
}

// ------------------------- as a test user whose sudo gives up in seconds

// The user's sudo waits 3 seconds for a password (passwd_timeout=0.05) and
// the password itself, were it run as a command, would create a file. At the
// password window the test waits until the shell has seen sudo give up (its
// handshake's end has arrived) before it types.
class SudoTimeout : public ShellFixture {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KORVANE_SUDO_TIMEOUT_CHILD"))
            GTEST_SKIP() << "runs only inside the test user's copy (see SudoScenarios)";
        ShellFixture::SetUp();
        password = qEnvironmentVariable("KORVANE_SUDO_TIMEOUT_CHILD");
        touched = qEnvironmentVariable("KORVANE_SUDO_TOUCHED");
        ASSERT_FALSE(password.isEmpty());
        ASSERT_FALSE(touched.isEmpty());
        gAuthenticateWindow::SetOpenedHookForTesting([this](gAuthenticateWindow* w) {
            const int n = ++windows;
            auto* typist = new QTimer(w);
            QObject::connect(typist, &QTimer::timeout, w, [this, w, n, typist] {
                if (!w->PushButton1->isEnabled())
                    return;
                // The first window waits for sudo to have given up.
                if (n == 1 && !(shell && shell->buffer.contains("AUTHENTIKILL")))
                    return;
                typist->stop();
                w->EditField2->setText(password);
                w->PushButton1->click();
            });
            typist->start(20);
        });
    }
    void TearDown() override
    {
        gAuthenticateWindow::SetOpenedHookForTesting({});
        if (!password.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(touched)) << "the password ran as a command";
            const QByteArray log = LogText();
            EXPECT_FALSE(log.contains(password.toUtf8())) << "the log holds the password";
            if (HasFailure())
                std::cout << "The shell's log:\n" << log.toStdString() << std::endl;
        }
        ShellFixture::TearDown();
    }
    void RunToReady()
    {
        gAuthenticatedShell s;
        shell = &s;
        ShellRun run(s);
        s.Initialise();
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.ready == 1 || run.done == 1; }, kLimitMs));
        EXPECT_EQ(run.ready, 1);
        EXPECT_EQ(windows, 2);  // the one sudo outwaited, then a new one
        EXPECT_EQ(gRootPass, password);
        EXPECT_TRUE(LogText().contains(" - The prompt was not answered: sudo went on without it\n")
                    || !firstPrompt);
        // The shell works: a line as root.
        s.WriteLine(QStringLiteral("sudo id -u") + gSudoKill);
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.done == 1; }, kLimitMs));
        EXPECT_GE(run.IndexOfLine("0"), 0);
        shell = nullptr;
    }
    QString password, touched;
    QPointer<gAuthenticatedShell> shell;
    int windows = 0;
    bool firstPrompt = true;
};

TEST_F(SudoTimeout, AtTheFirstPromptThePasswordIsNeverRunAndANewHandshakeFollows)
{
    RunToReady();
}

TEST_F(SudoTimeout, AfterARefusalTheHandshakeEndsAndANewOneFollows)
{
    firstPrompt = false;
    Shell_SetRootPass(QStringLiteral("not-the-password"));
    RunToReady();
}

// ------------------------------------------------------------ the parent

TEST(SudoScenarios, RunAsATestUserWithAPasswordAndASudoersRule)
{
    if (InSudoChild())
        GTEST_SKIP() << "the parent's part";
    QString why;
    const std::unique_ptr<SudoTestUser> user = SudoTestUser::Make(kUserPrefix, &why);
    if (!user)
        GTEST_SKIP() << why.toStdString();
    QProcessEnvironment env;
    env.insert(QStringLiteral("KORVANE_SUDO_CHILD"), user->password);
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    const SudoTestUser::Outcome out = user->RunAs({"--gtest_filter=SudoAsUser.*"}, env, 240000);
    ASSERT_TRUE(out.finished) << out.output.toStdString();
    EXPECT_EQ(out.status, 0) << out.output.toStdString();
    EXPECT_TRUE(out.output.contains("[  PASSED  ] 3 tests")) << out.output.toStdString();
    EXPECT_FALSE(out.output.contains(user->password.toUtf8()));
}

TEST(SudoScenarios, RunAsATestUserWhoseSudoGivesUpInSeconds)
{
    if (InSudoChild() || qEnvironmentVariableIsSet("KORVANE_SUDO_TIMEOUT_CHILD"))
        GTEST_SKIP() << "the parent's part";
    const QString touched = QStringLiteral("/tmp/korvane-password-ran-%1").arg(getpid());
    QFile::remove(touched);
    QString why;
    const std::unique_ptr<SudoTestUser> user = SudoTestUser::Make(
        QStringLiteral("korvst"), &why, QStringLiteral("passwd_timeout=0.05"), QStringLiteral(";touch${IFS}") + touched);
    if (!user)
        GTEST_SKIP() << why.toStdString();
    QProcessEnvironment env;
    env.insert(QStringLiteral("KORVANE_SUDO_TIMEOUT_CHILD"), user->password);
    env.insert(QStringLiteral("KORVANE_SUDO_TOUCHED"), touched);
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    const SudoTestUser::Outcome out = user->RunAs({"--gtest_filter=SudoTimeout.*"}, env, 240000);
    ASSERT_TRUE(out.finished) << out.output.toStdString();
    EXPECT_EQ(out.status, 0) << out.output.toStdString();
    EXPECT_TRUE(out.output.contains("[  PASSED  ] 2 tests")) << out.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(touched)) << "the password ran as a command";
    QFile::remove(touched);
}

}  // namespace
