#pragma once
// A child process in a pseudo-terminal of its own, driven from the event loop:
// a socket notifier reads the master side as output arrives, a short timer
// reaps the child, and the output still in the terminal when the child ends is
// read and announced before Completed. The child is the leader of a new
// session with the terminal as its controlling terminal, so the interrupt
// character written to it reaches whatever runs in the foreground, as it does
// for a user at a terminal.

#include "shell/gShellProcess.h"

#include <QTimer>

#include <memory>

class QSocketNotifier;

class gPtyProcess final : public gShellProcess {
    Q_OBJECT
public:
    explicit gPtyProcess(QObject* parent = nullptr);
    // Ends a child that still runs, without raising further signals.
    ~gPtyProcess() override;

    bool Execute(const QStringList& argv, const QStringList& environment) override;
    void Write(const QByteArray& bytes) override;
    QByteArray ReadAll() override;
    bool IsRunning() const override { return running_; }
    qint64 PID() const override { return pid_; }
    // Hangs the terminal up (the child and its jobs receive SIGHUP), and kills
    // what is left of them after a grace period; returns once the child has
    // been reaped and Completed raised.
    void Close() override;

private:
    void ReadMaster();
    void CheckChild();
    bool DrainMaster();          // true when something was read
    void Finish();
    void SignalGroups(int signal);

    int master_ = -1;
    qint64 pid_ = 0;
    bool running_ = false;
    QByteArray pending_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer reaper_;
};
