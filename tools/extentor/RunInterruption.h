// Ctrl-C, a hang-up (the terminal that runs the tool closing) and a
// terminate request do not end a run that changes the volume in the middle
// of a step: while an object of this class lives, they only set a flag that
// the run looks at between its steps, and the run ends after the current one
// with its bitmap and headers written.
#pragma once

#include <csignal>

namespace korvane::extentor {

class RunInterruption {
public:
    RunInterruption();
    ~RunInterruption();
    RunInterruption(const RunInterruption&) = delete;
    RunInterruption& operator=(const RunInterruption&) = delete;

    // Non-zero once one of the signals has come.
    static const volatile std::sig_atomic_t* Flag();

    // For a process that runs one mode and ends (the Extentor program): once
    // a run has begun, the signals keep only setting the flag until the
    // process ends, so one that comes as the run finishes (its last flush,
    // its last lines) lets the process end normally instead of killing it.
    static void KeepUntilExit();

private:
    struct sigaction mPrevious[3];
};

} // namespace korvane::extentor
