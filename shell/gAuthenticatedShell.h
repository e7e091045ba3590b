#pragma once
// The one way the application runs anything as root: an interactive bash in
// a pseudo-terminal whose sudo proves the administrator password first (the
// handshake), then a queue of command lines, every output line handed to the
// owner. The conversation (what is written, which lines are read and what is
// done on each) is all here; the process it talks to is a gShellProcess, a
// bash in a pseudo-terminal unless a test gives a scripted one.
//
// The queue (or ReadyToStart) starts when the handshake has ended, at its
// "AUTHENTIKILL" after "AUTHENTICATED": a sudo that runs its command in a
// terminal of its own (use_pty) reads and passes on whatever is typed while
// it runs, so a line typed at "AUTHENTICATED" would be lost.
//
// The password is typed only in answer to sudo's own prompt: every bash gets
// a random prompt text of its own through SUDO_PROMPT, and only an unended
// rest of output that is exactly that text is answered, once per prompt.
// When no password is held, the password window is asked before the answer,
// so sudo never sees the no-password placeholder; the password is then typed
// only when nothing has followed the prompt while the window was open (a
// sudo that gave up meanwhile has bash reading commands again): otherwise it
// is dropped, and the handshake's end starts a new one (a new window, a new
// prompt). A handshake that ends without acceptance starts again with the
// password the window gives, or, when it gives none (closed, or the
// application is quitting), the bash is ended: the owner always hears Done
// or ReadyToStart. The password is never logged ("Password sent" is; the log
// withholds any line that holds it); owners get every line as bash printed it.
//
// The shell adds nothing of outside origin to a command line: what it writes
// is its own constants and the owners' lines as they were given, which owners
// build from validated names only.

#include "shell/gPrivilegedShell.h"
#include "shell/gShellProcess.h"

#include <QPointer>

#include <functional>
#include <memory>

class gAuthenticatedShell : public gPrivilegedShell {
    Q_OBJECT
public:
    using ProcessFactory = std::function<std::unique_ptr<gShellProcess>()>;
    using PasswordAsker = std::function<void()>;

    explicit gAuthenticatedShell(QObject* parent = nullptr);
    ~gAuthenticatedShell() override;

    // Output not yet taken out as lines.
    QByteArray buffer;
    // True while ProcessData runs; a call meanwhile only reads.
    bool processing = false;
    // The acceptance marker or sudo's refusal has been seen; never false again.
    bool passaccepted = false;
    // True while one pass of KillYourself runs.
    bool killing = false;

    void Initialise() override;
    void Tickle() override;
    void KillYourself() override;
    void Cancel() override;
    void Write(const QString& text) override;
    void WriteLine(const QString& text) override;
    bool IsRunning() const override;
    qint64 PID() const override;
    void Close() override;

    // Reads the available output and handles every complete line.
    void ProcessData();

    // The handshake line: gSudo + "echo AUTHENTICATED", then (under sudo)
    // "|| read -rs -t 2" so that a line typed just after sudo gave up is read
    // away, not run, then " ; sudo -k ; echo AUTHENTIKILL".
    static QString HandshakeLine();
    // The line that drops the credentials and ends the bash: gSudoKill
    // without its leading " ; ", which bash would refuse as a syntax error.
    static QString CancelLine();

    // Test seams: the process each Initialise starts (default: a bash in a
    // pseudo-terminal), what asks the user for the password (default: the
    // password window), and how long Cancel waits before ending the bash's
    // processes itself.
    void SetProcessFactory(ProcessFactory factory) { factory_ = std::move(factory); }
    void SetPasswordAsker(PasswordAsker asker) { asker_ = std::move(asker); }
    void SetCancelGraceMs(int ms) { cancelGraceMs_ = ms; }
    gShellProcess* Process() const { return process_; }
    QByteArray PromptToken() const { return promptToken_; }

private:
    void OnDataAvailable();
    void OnCompleted();
    void HandleLine(const QByteArray& line);
    void SendHead();
    void AnswerPrompt();
    void RestartHandshake();
    void AskForPassword();
    void ForgetPassword();
    void ArmCancelFallback();
    void Log(const QString& message) const;

    ProcessFactory factory_;
    PasswordAsker asker_;
    QPointer<gShellProcess> process_;
    QByteArray promptToken_;
    bool completedPending_ = false;
    bool startPending_ = false;  // accepted; the queue starts at the handshake's end
    bool handshaking_ = false;   // the handshake line was written, its end not yet read
    bool askedSinceLastAnswer_ = false;
    int cancelGraceMs_ = 4000;
};
