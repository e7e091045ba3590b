#include "shell/gPtyProcess.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

namespace {

// Waits up to `ms` for the child to be reaped; true when it was.
bool WaitForChild(qint64 pid, int ms)
{
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (waited >= ms)
            return false;
        ::usleep(10 * 1000);
    }
}

void CloseInheritedDescriptors()
{
#if defined(__linux__)
    if (::close_range(3, ~0U, 0) == 0)
        return;
#endif
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

}  // namespace

gPtyProcess::gPtyProcess(QObject* parent) : gShellProcess(parent)
{
    reaper_.setInterval(25);
    connect(&reaper_, &QTimer::timeout, this, &gPtyProcess::CheckChild);
}

gPtyProcess::~gPtyProcess()
{
    blockSignals(true);
    Close();
    if (master_ >= 0)
        ::close(master_);
}

bool gPtyProcess::Execute(const QStringList& argv, const QStringList& environment)
{
    if (running_ || argv.isEmpty())
        return false;
    if (master_ >= 0) {
        notifier_.reset();
        ::close(master_);
        master_ = -1;
    }
    pending_.clear();

    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    std::vector<QByteArray> store;
    for (const QString& a : argv)
        store.push_back(a.toLocal8Bit());
    const std::size_t argc = store.size();
    for (const QString& e : environment)
        store.push_back(e.toLocal8Bit());
    std::vector<char*> args, env;
    for (std::size_t i = 0; i < store.size(); ++i)
        (i < argc ? args : env).push_back(store[i].data());
    args.push_back(nullptr);
    env.push_back(nullptr);

    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 1000;  // long command lines are echoed on one line
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return false;
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                ::signal(s, SIG_DFL);
        CloseInheritedDescriptors();
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }

    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    master_ = master;
    pid_ = pid;
    running_ = true;
    notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &gPtyProcess::ReadMaster);
    reaper_.start();
    return true;
}

void gPtyProcess::Write(const QByteArray& bytes)
{
    if (!running_ || master_ < 0)
        return;
    qsizetype done = 0;
    int stalls = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done,
                                  static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && ++stalls < 50) {
            pollfd p = {master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return;  // the terminal is gone or does not take input
    }
}

QByteArray gPtyProcess::ReadAll()
{
    DrainMaster();
    QByteArray out;
    out.swap(pending_);
    return out;
}

bool gPtyProcess::DrainMaster()
{
    if (master_ < 0)
        return false;
    bool any = false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0) {
            pending_.append(chunk, n);
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            // Every slave side is closed (Linux says EIO): nothing more will
            // come; the reaper announces the end.
            if (notifier_)
                notifier_->setEnabled(false);
        }
        return any;
    }
}

void gPtyProcess::ReadMaster()
{
    if (DrainMaster())
        emit DataAvailable();
    if (notifier_ && !notifier_->isEnabled())
        CheckChild();
}

void gPtyProcess::CheckChild()
{
    if (!running_)
        return;
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD))
        Finish();
}

void gPtyProcess::Finish()
{
    running_ = false;
    reaper_.stop();
    const bool more = DrainMaster();
    notifier_.reset();
    if (master_ >= 0) {
        // Hangs up the terminal for anything of the child's that still holds it.
        ::close(master_);
        master_ = -1;
    }
    if (more || !pending_.isEmpty())
        emit DataAvailable();
    emit Completed();
}

void gPtyProcess::SignalGroups(int signal)
{
    if (master_ >= 0) {
        const pid_t foreground = ::tcgetpgrp(master_);
        if (foreground > 0)
            ::kill(-foreground, signal);
    }
    ::kill(-static_cast<pid_t>(pid_), signal);
    ::kill(static_cast<pid_t>(pid_), signal);
}

void gPtyProcess::Close()
{
    if (!running_)
        return;
    // A hang-up is what an interactive bash answers by passing it on to
    // its jobs and ending; SIGTERM it ignores.
    SignalGroups(SIGHUP);
    SignalGroups(SIGCONT);
    if (!WaitForChild(pid_, 2000)) {
        SignalGroups(SIGKILL);
        WaitForChild(pid_, 2000);
    }
    Finish();
}
