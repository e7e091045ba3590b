#pragma once
// A privileged shell for the repartition window's tests: each Initialise is a
// bash that passes its handshake (or not, when the password is refused),
// runs the one line the window writes and ends. A line's commands are cut at
// " ; " and " && " as bash cuts them; "echo" prints its words; the map tools
// (".../Tablewright /dev/rdiskN", ".../Mapwright /dev/rdiskN") are the real
// map sessions of tools/partmap on an in-memory disk, answering the
// window's commands one prompt at a time; every other command prints what
// Responder gives and succeeds. A bash ends at its line's "exit" (a line
// without one leaves it waiting, as bash would). Output is handed over from the event loop,
// one line at a time, each after the line feed of the line before, as a
// terminal does; every line written is echoed first.

#include "shell/gPrivilegedShell.h"

#include "device/Device.h"
#include "partmap/MapSession.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class gMapToolShell : public gPrivilegedShell {
    Q_OBJECT
public:
    explicit gMapToolShell(QObject* parent = nullptr) : gPrivilegedShell(parent) {}

    // The disk the map tools edit (shared with the test).
    std::shared_ptr<korvane::device::Device> disk;
    // The handshake fails: the bash ends without ReadyToStart.
    bool RefusePassword = false;
    // Output of a command in place of what it would print. For a map-tool
    // command the lines are printed instead of running the tool, which then
    // ends (unsuccessfully when a line begins "Mapsmith,Error," or is the
    // unprinted "<exit 1>").
    std::function<std::optional<QList<QByteArray>>(const QString& command)> Responder;
    // Lines printed right after the echo of every line the window writes
    // (toTool: the line went to a running map tool), before anything answers it.
    std::function<QList<QByteArray>(const QString& written, bool toTool)> Interject;

    // What the bashes saw: the line each ran, and every line a map tool read.
    QStringList LinesRun;
    QStringList ToolInput;
    QStringList TypedAhead;  // written while a command other than a map tool ran
    int Bashes = 0;
    int ToolRuns = 0;

    void Initialise() override;
    void Tickle() override {}
    void KillYourself() override;
    void Cancel() override { KillYourself(); }
    void Write(const QString& text) override { WriteLine(text); }
    void WriteLine(const QString& text) override;
    bool IsRunning() const override { return running_; }
    qint64 PID() const override { return running_ ? 4343 : 0; }
    void Close() override { KillYourself(); }

private:
    struct Step {
        QString command;
        bool onlyAfterSuccess = false;  // joined by "&&"
    };
    void RunSteps();
    void Print(const QByteArray& line);
    void Deliver();
    void EndBash();

    bool running_ = false;
    bool lineRunning_ = false;
    bool ending_ = false;
    bool delivering_ = false;
    QList<Step> steps_;
    bool lastOk_ = true;
    std::unique_ptr<korvane::partmap::MapSession> session_;
    QList<QByteArray> pending_;
};
