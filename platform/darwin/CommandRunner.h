// Runs one command of the system and returns everything it printed, standard
// error included (some callers look for a tool's complaint). The program and
// each argument are passed as they are, without a shell, so no text from the
// system (a device or volume name) can change what runs.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // argv[0] is the program; the result is its output, "" when it could not
    // be started or printed nothing.
    virtual QString run(const QStringList& argv) = 0;
};

// The real thing: one short-lived process per call.
class ProcessCommandRunner final : public CommandRunner {
public:
    explicit ProcessCommandRunner(int timeoutMs = 30000) : timeoutMs_(timeoutMs) {}
    QString run(const QStringList& argv) override;

private:
    int timeoutMs_;
};

} // namespace platform
