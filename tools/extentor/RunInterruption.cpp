#include "RunInterruption.h"

namespace korvane::extentor {

namespace {

volatile std::sig_atomic_t gStopRequested = 0;
bool gKeepUntilExit = false;
constexpr int kSignals[3] = {SIGINT, SIGHUP, SIGTERM};

void RequestStop(int)
{
    gStopRequested = 1;
}

} // namespace

RunInterruption::RunInterruption()
{
    gStopRequested = 0;
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for a pause answer ends when a signal comes.
    action.sa_flags = 0;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &mPrevious[i]);
}

RunInterruption::~RunInterruption()
{
    if (gKeepUntilExit)
        return;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &mPrevious[i], nullptr);
}

void RunInterruption::KeepUntilExit()
{
    gKeepUntilExit = true;
}

const volatile std::sig_atomic_t* RunInterruption::Flag()
{
    return &gStopRequested;
}

} // namespace korvane::extentor
