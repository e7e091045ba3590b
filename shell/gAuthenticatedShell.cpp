#include "shell/gAuthenticatedShell.h"

#include "core/gOstrelleGlobals.h"
#include "shell/ShellSupport.h"
#include "shell/gAuthenticateWindow.h"
#include "shell/gPtyProcess.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
const QByteArray kSorry = "Sorry, try again.";
const QByteArray kAuthenticated = "AUTHENTICATED";
const QByteArray kAuthentiKill = "AUTHENTIKILL";
const QByteArray kDoNext = "DONEXT";
const char kInterrupt = '\x03';
}  // namespace

gAuthenticatedShell::gAuthenticatedShell(QObject* parent) : gPrivilegedShell(parent)
{
    factory_ = [] { return std::make_unique<gPtyProcess>(); };
    asker_ = [] {
        gAuthenticateWindow window;
        window.Constructor();
    };
}

gAuthenticatedShell::~gAuthenticatedShell()
{
    if (process_) {
        process_->disconnect(this);
        delete process_;
    }
}

QString gAuthenticatedShell::HandshakeLine()
{
    // A sudo that gives up (a refused password, a prompt that timed out)
    // leaves bash reading the next line as a command: the password, should
    // it be typed at that very moment, is read away unseen instead.
    if (gSudo.isEmpty())
        return QStringLiteral("echo AUTHENTICATED ; sudo -k ; echo AUTHENTIKILL");
    return gSudo + QStringLiteral("echo AUTHENTICATED || read -rs -t 2 ; sudo -k ; echo AUTHENTIKILL");
}

QString gAuthenticatedShell::CancelLine()
{
    QString line = gSudoKill.trimmed();
    while (line.startsWith(QLatin1Char(';')))
        line = line.mid(1).trimmed();
    return line.isEmpty() ? QStringLiteral("exit") : line;
}

void gAuthenticatedShell::Log(const QString& message) const
{
    Application_Log(message);
}

void gAuthenticatedShell::Initialise()
{
    try {
        if (process_ && process_->IsRunning()) {
            Log(QStringLiteral("Shell still running: not started again"));
            return;
        }
        if (process_) {
            process_->disconnect(this);
            process_->deleteLater();
        }
        std::unique_ptr<gShellProcess> process = factory_();
        process_ = process.release();
        process_->setParent(this);
        connect(process_, &gShellProcess::DataAvailable, this, &gAuthenticatedShell::OnDataAvailable);
        connect(process_, &gShellProcess::Completed, this, &gAuthenticatedShell::OnCompleted);
        promptToken_ = Shell_NewPromptToken();
        startPending_ = false;
        handshaking_ = true;
        if (!process_->Execute(Shell_BashCommand(), Shell_BashEnvironment(promptToken_))) {
            Log(QStringLiteral("Shell could not start bash"));
            // The owner learns of it as of any ended bash.
            QTimer::singleShot(0, this, [this] { emit Done(); });
            return;
        }
        process_->WriteLine(HandshakeLine().toUtf8());
    } catch (...) {
        Application_BetaError(QStringLiteral("AS/M/I"));
    }
}

void gAuthenticatedShell::OnDataAvailable()
{
    try {
        ProcessData();
    } catch (...) {
        Application_BetaError(QStringLiteral("AS/E/DA"));
    }
}

void gAuthenticatedShell::OnCompleted()
{
    try {
        ProcessData();
        if (processing) {
            // A pass further up is still handling this bash's lines.
            completedPending_ = true;
            return;
        }
        emit Done();
    } catch (...) {
        Application_BetaError(QStringLiteral("AS/E/C"));
    }
}

void gAuthenticatedShell::ProcessData()
{
    try {
        if (process_)
            buffer += process_->ReadAll();
        if (processing)
            return;
        processing = true;
        for (;;) {
            for (qsizetype cr = buffer.indexOf('\r'); cr >= 0; cr = buffer.indexOf('\r')) {
                const QByteArray line = buffer.left(cr);
                buffer.remove(0, cr + 1);
                HandleLine(line);
                if (process_)
                    buffer += process_->ReadAll();
            }
            // Only sudo's own prompt, with nothing after it, is answered.
            if (promptToken_.isEmpty() || (buffer != promptToken_ && buffer != '\n' + promptToken_))
                break;
            buffer.clear();
            AnswerPrompt();
            // What arrived meanwhile (the window's loop, a prompt left
            // unanswered) is handled now.
            if (process_)
                buffer += process_->ReadAll();
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("SW/M/PD"));
    }
    processing = false;
    if (completedPending_) {
        completedPending_ = false;
        emit Done();
    }
}

void gAuthenticatedShell::HandleLine(const QByteArray& line)
{
    // The log withholds a line that holds the password (Application_Log);
    // the owner gets every line as bash printed it.
    Log(QStringLiteral("### ") + QString::fromUtf8(line));

    if (CheckLine(line, kSorry)) {
        passaccepted = true;
        ForgetPassword();
        if (!gDoQuit)
            AskForPassword();
        // The prompt sudo prints after its refusal is answered below, once.
        return;
    }
    if (handshaking_ && !startPending_ && CheckLine(line, kAuthentiKill)) {
        // The handshake ended without acceptance: no refusal line, a prompt
        // that sudo gave up on, or the last of its refusals.
        RestartHandshake();
        return;
    }
    if (handshaking_ && CheckLine(line, kAuthenticated)) {
        // The queue starts when the handshake has ended: typed while the
        // handshake's sudo still runs, a line would be read by that sudo (it
        // passes the terminal's input on to its command) and lost.
        passaccepted = true;
        startPending_ = true;
        return;
    }
    if (startPending_ && CheckLine(line, kAuthentiKill)) {
        startPending_ = false;
        handshaking_ = false;
        if (!commandslist.isEmpty())
            SendHead();
        else
            emit ReadyToStart();
        emit GotLine(line);
        return;
    }
    if (CheckLine(line, kDoNext)) {
        if (!commandslist.isEmpty())
            SendHead();
        else if (IsRunning())
            process_->WriteLine("echo ALLDONE" + (KillWhenDone ? gSudoKill.toUtf8() : QByteArray()));
        return;
    }
    emit GotLine(line);
}

void gAuthenticatedShell::RestartHandshake()
{
    ForgetPassword();
    if (!gDoQuit)
        AskForPassword();
    askedSinceLastAnswer_ = false;
    if (!IsRunning())
        return;
    if (gDoQuit || Shell_HoldsNoPassword()) {
        // No password to try: the bash ends, and the owner hears of it.
        Log(QStringLiteral("No password given: the command is abandoned"));
        KillYourself();
        return;
    }
    // A new handshake, a new prompt: the password the window left in
    // gRootPass answers it.
    process_->WriteLine(HandshakeLine().toUtf8());
}

void gAuthenticatedShell::SendHead()
{
    const QString head = commandslist.takeFirst();
    Log(head);
    if (IsRunning())
        process_->WriteLine(head.toUtf8() + ";echo DONEXT");
}

void gAuthenticatedShell::ForgetPassword()
{
    Shell_WipeRootPass();
    Global_WritePrefs();
}

void gAuthenticatedShell::AskForPassword()
{
    askedSinceLastAnswer_ = true;
    if (asker_)
        asker_();
}

void gAuthenticatedShell::AnswerPrompt()
{
    // No password that sudo is known to refuse is ever sent: without one, the
    // password window is asked first (unless it was just asked in vain).
    bool asked = false;
    if (Shell_HoldsNoPassword() && !gDoQuit && !askedSinceLastAnswer_) {
        AskForPassword();
        asked = true;
    }
    askedSinceLastAnswer_ = false;
    if (!IsRunning())
        return;
    if (asked) {
        // The window's loop ran while sudo waited: the password is typed
        // only when the prompt is still the last thing the bash printed.
        buffer += process_->ReadAll();
        if (!buffer.isEmpty()) {
            Log(QStringLiteral("The prompt was not answered: sudo went on without it"));
            Shell_WipeRootPass();
            return;
        }
    }
    if (Shell_HoldsNoPassword()) {
        // Nothing but a password may be typed at sudo's prompt (anything else
        // counts as a failed attempt), so the bash is ended instead.
        Log(QStringLiteral("No password given: the command is abandoned"));
        KillYourself();
        return;
    }
    Log(QStringLiteral("Password sent"));
    QByteArray password = gRootPass.toUtf8();
    process_->WriteLine(password);
    password.fill('\0');
}

void gAuthenticatedShell::Tickle()
{
    try {
        if (IsRunning())
            process_->WriteLine("echo DONEXT");
    } catch (...) {
        Global_DoNothing();
    }
}

void gAuthenticatedShell::KillYourself()
{
    try {
        if (killing)
            return;
        while (IsRunning()) {
            killing = true;
            process_->ReadAll();
            buffer.clear();
            // The bash, its jobs and the commands sudo runs for them are ended
            // by hanging up their terminal: sudo passes the hang-up on to the
            // whole process group of its command. No interrupt is written
            // first: it would end sudo's command before the hang-up arrives
            // and leave that command's background children running as root.
            process_->Close();
            killing = false;
            QCoreApplication::processEvents();
        }
    } catch (...) {
        killing = false;
        Global_DoNothing();
    }
}

void gAuthenticatedShell::Cancel()
{
    if (!IsRunning())
        return;
    process_->Write(QByteArray(1, kInterrupt));
    const QString line = CancelLine();
    Log(line);
    process_->WriteLine(line.toUtf8());
    ArmCancelFallback();
}

void gAuthenticatedShell::ArmCancelFallback()
{
    const qint64 pid = PID();
    QTimer::singleShot(cancelGraceMs_, this, [this, pid] {
        if (IsRunning() && PID() == pid)
            KillYourself();
    });
}

void gAuthenticatedShell::Write(const QString& text)
{
    if (IsRunning())
        process_->Write(text.toUtf8());
}

void gAuthenticatedShell::WriteLine(const QString& text)
{
    if (!IsRunning())
        return;
    if (!gSudoKill.isEmpty() && text == gSudoKill) {
        // gSudoKill alone, the cancel line of old, is not valid bash.
        Cancel();
        return;
    }
    Log(text);
    process_->WriteLine(text.toUtf8());
}

bool gAuthenticatedShell::IsRunning() const
{
    return process_ && process_->IsRunning();
}

qint64 gAuthenticatedShell::PID() const
{
    return process_ ? process_->PID() : 0;
}

void gAuthenticatedShell::Close()
{
    if (process_)
        process_->Close();
}
