#pragma once
// Shared by the shell's tests: one QApplication for the executable, and a
// fixture with a scratch preferences folder, a log file of its own and the
// process-wide state reset around each test.

#include "core/gOstrelleGlobals.h"
#include "platform/Platform.h"
#include "shell/gShellProcess.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class ShellQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "shell_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
};

inline void ResetShellGlobals()
{
    gSudo.clear();
    gSudoKill.clear();
    gCLIRoot.clear();
    gRootPass = kNoPasswordGiven;
    gDoQuit = false;
    logfilestream.reset();
}

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ResetShellGlobals();
        Global_SetCommandPrefixes(false);
        platform::testing::SetPreferencesFolder(dir.path());
        logfilestream = dir.filePath(QStringLiteral("Korvane Logs"));
    }
    void TearDown() override
    {
        platform::testing::SetPreferencesFolder(std::nullopt);
        ResetShellGlobals();
    }
    QByteArray LogText() const
    {
        QFile f(dir.filePath(QStringLiteral("Korvane Logs")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

// A process whose output the test feeds by hand, byte for byte, and whose
// input the test reads back.
class FeedProcess final : public gShellProcess {
    Q_OBJECT
public:
    QStringList argv, environment;
    QByteArray written;
    int closes = 0;
    bool running = false;

    bool Execute(const QStringList& a, const QStringList& e) override
    {
        argv = a;
        environment = e;
        running = true;
        return true;
    }
    void Write(const QByteArray& bytes) override { written += bytes; }
    QByteArray ReadAll() override
    {
        QByteArray out;
        out.swap(pending);
        return out;
    }
    bool IsRunning() const override { return running; }
    qint64 PID() const override { return 777; }
    void Close() override
    {
        ++closes;
        if (running)
            End();
    }
    // Output arrives: DataAvailable is raised at once.
    void Feed(const QByteArray& bytes)
    {
        pending += bytes;
        emit DataAvailable();
    }
    void End()
    {
        running = false;
        emit Completed();
    }
    // Takes what was written so far.
    QByteArray TakeWritten()
    {
        QByteArray out;
        out.swap(written);
        return out;
    }
    QByteArray pending;
};
