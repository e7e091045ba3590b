// The scripted shell that other windows' tests use: the real conversation
// against the scripted bash, in the shapes owners use it.

#include "ShellTestSupport.h"

#include "shell/ShellSupport.h"
#include "shell/testing/gScriptedShell.h"

#include <QTest>

static auto* const kQt = ::testing::AddGlobalTestEnvironment(new ShellQtEnvironment);

namespace {

struct Owner {
    explicit Owner(gScriptedShell& s) : shell(s)
    {
        QObject::connect(&shell, &gPrivilegedShell::GotLine, [this](const QByteArray& l) {
            lines << l;
            if (gPrivilegedShell::CheckLine(l, "REPAIR"))
                ++markers;
        });
        QObject::connect(&shell, &gPrivilegedShell::ReadyToStart, [this] { ++ready; });
        QObject::connect(&shell, &gPrivilegedShell::Done, [this] { ++done; });
    }
    gScriptedShell& shell;
    QList<QByteArray> lines;
    int ready = 0, done = 0, markers = 0;
};

class ScriptedShell : public ShellFixture {};

TEST_F(ScriptedShell, AQueueWithAMarkerRunsAsAgainstARealBash)
{
    gScriptedShell shell;
    shell.Responder = [](const QString& command) -> QList<QByteArray> {
        if (command == QLatin1String("/tools/Mapwright /dev/rdisk3"))
            return {"Mapsmith,Partition,Start", "Mapsmith,Partition,Finished"};
        return {};
    };
    Owner owner(shell);
    shell.commandslist = {QStringLiteral("sudo /tools/Mapwright /dev/rdisk3 ; echo REPAIR"), QStringLiteral("sudo true")};
    shell.KillWhenDone = true;
    shell.Initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.done == 1; }, 10000));
    // the typed line's echo holds the marker too, further right: one marker
    EXPECT_EQ(owner.markers, 1);
    const int start = owner.lines.indexOf("\nMapsmith,Partition,Start");
    EXPECT_GE(start, 0);
    EXPECT_EQ(owner.lines.value(start + 1), QByteArray("\nMapsmith,Partition,Finished"));
    EXPECT_GT(owner.lines.indexOf("\nALLDONE"), start);
    EXPECT_EQ(owner.ready, 0);
    // no password at first: asked once, then every prompt (the handshake's
    // and one after each sudo -k) answered with it
    EXPECT_EQ(shell.PasswordRequests, 1);
    EXPECT_EQ(shell.CommandsRun, (QStringList{"/tools/Mapwright /dev/rdisk3", "true"}));
    EXPECT_EQ(shell.BashesStarted(), 1);
}

TEST_F(ScriptedShell, OneLinePerBashStartsAgainFromDone)
{
    Global_SetCommandPrefixes(true);  // as root: no sudo prompts at all
    gScriptedShell shell;
    shell.Root = true;
    Owner owner(shell);
    QStringList todo = {QStringLiteral("first"), QStringLiteral("second")};
    QObject::connect(&shell, &gPrivilegedShell::ReadyToStart, [&] { shell.WriteLine(todo.takeFirst() + gSudoKill); });
    QObject::connect(&shell, &gPrivilegedShell::Done, [&] {
        if (!todo.isEmpty())
            shell.Initialise();
    });
    shell.Initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.done == 2; }, 10000));
    EXPECT_EQ(shell.CommandsRun, (QStringList{"first", "second"}));
    EXPECT_EQ(shell.BashesStarted(), 2);
    EXPECT_EQ(shell.PasswordRequests, 0);
}

TEST_F(ScriptedShell, ABlockingCommandEndsWithKillYourself)
{
    gScriptedShell shell;
    Shell_SetRootPass(shell.AcceptedPassword);
    shell.Blocks = [](const QString& command) { return command.startsWith(QLatin1String("sleep")); };
    Owner owner(shell);
    shell.commandslist = {QStringLiteral("sudo sleep 100 ; echo NEVER")};
    shell.Initialise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.CommandsRun.contains("sleep 100"); }, 10000));
    shell.KillYourself();
    EXPECT_EQ(owner.done, 1);
    EXPECT_FALSE(owner.lines.contains("\nNEVER"));
    EXPECT_EQ(shell.PasswordRequests, 0);
}

}  // namespace
