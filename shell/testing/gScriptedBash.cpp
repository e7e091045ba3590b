/*
 * Works as a small state machine: Write handles each byte at once, but what it prints is announced
 * only from the event loop. Completed lines go to RunLine, which treats them as a password, as
 * input to a blocking command or as a new list of commands. RunCommands works through that list
 * until it is empty or must wait for a password or a blocking command. Output gathers in pending_
 * until ReadAll takes it. After "exit", ending_ refuses further input at once, while running_
 * falls only when Deliver has announced the last output.
 */
#include "shell/testing/gScriptedBash.h"

#include <QTimer>

gScriptedBash::gScriptedBash(QObject* parent) : gShellProcess(parent) {}

bool gScriptedBash::Execute(const QStringList&, const QStringList& environment)
{
    Environment = environment;
    prompt_ = "Password:";
    // The name and its equals sign are 12 characters, which mid(12) cuts off. If the variable
    // occurs twice, the later entry wins.
    for (const QString& e : environment)
        if (e.startsWith(QLatin1String("SUDO_PROMPT=")))
            prompt_ = e.mid(12).toUtf8();
    running_ = true;
    started_ = true;
    return true;
}

void gScriptedBash::Print(const QByteArray& bytes)
{
    pending_ += bytes;
    // Several prints before the event loop turns share one timer, so the reader gets them as one
    // chunk.
    if (!deliveryScheduled_) {
        deliveryScheduled_ = true;
        QTimer::singleShot(0, this, &gScriptedBash::Deliver);
    }
}

void gScriptedBash::Deliver()
{
    // Cleared before the signal, so that a slot which writes and causes more output can schedule
    // another delivery.
    deliveryScheduled_ = false;
    if (!pending_.isEmpty())
        emit DataAvailable();
    // Output printed meanwhile has a delivery of its own, which ends the bash.
    if (ending_ && running_ && !deliveryScheduled_) {
        // Cleared before Completed, so slots already see IsRunning() as false and a Close from one
        // of them does nothing.
        running_ = false;
        emit Completed();
    }
}

QByteArray gScriptedBash::ReadAll()
{
    QByteArray out;
    out.swap(pending_);
    return out;
}

void gScriptedBash::Write(const QByteArray& bytes)
{
    if (!running_ || ending_)
        return;
    for (char c : bytes) {
        if (c == '\x03') {
            input_.clear();
            Interrupt();
        } else if (c == '\n') {
            // input_ survives between calls: "ec" followed by "ho hi\n" still runs as the one line
            // "echo hi".
            const QByteArray line = input_;
            input_.clear();
            RunLine(line);
        } else {
            input_ += c;
        }
    }
}

void gScriptedBash::Interrupt()
{
    Print("^C\r\n");
    if (awaitingPassword_) {
        // sudo leaves its prompt and ends as a failure; the line runs on.
        awaitingPassword_ = false;
        Print("sudo: a password is required\r\n");
        // The command that asked for the password is still first in the list; unless it is
        // removed, RunCommands would prompt for it again.
        commands_.removeFirst();
        RunCommands();
        return;
    }
    // A command killed by the interrupt ends the whole line.
    blocked_ = false;
    commands_.clear();
}

void gScriptedBash::RunLine(const QByteArray& line)
{
    if (awaitingPassword_) {
        // Echo is off while sudo reads; it prints the line end itself.
        LinesWritten << QStringLiteral("<password>");
        awaitingPassword_ = false;
        PasswordsTried << QString::fromUtf8(line);
        Print("\r\n");
        if (!Admitted) {
            // sudo gives up on this command; the rest of the line runs on.
            Print("user is not in the sudoers file.\r\n");
            commands_.removeFirst();
            RunCommands();
            return;
        }
        if (QString::fromUtf8(line) == AcceptedPassword) {
            // The waiting command was left in the list, so the RunCommands below now runs it
            // without a second prompt.
            credentials_ = true;
            // Counts wrong passwords in a row: the first and second prompt again, the third gives
            // up on the command.
            failures_ = 0;
        } else if (++failures_ < 3) {
            Print("Sorry, try again.\r\n");
            awaitingPassword_ = true;
            ++PromptsShown;
            Print(prompt_);
            return;
        } else {
            Print("sudo: 3 incorrect password attempts\r\n");
            failures_ = 0;
            commands_.removeFirst();
            RunCommands();
            return;
        }
        RunCommands();
        return;
    }
    LinesWritten << QString::fromUtf8(line);
    Print(line + "\r\n");
    if (blocked_) {
        // Typed into the running command: read by it, or by nobody.
        if (!Typed)
            return;
        for (const QByteArray& out : Typed(blockedCommand_, QString::fromUtf8(line)))
            Print(out + "\r\n");
        if (!Blocks || !Blocks(blockedCommand_)) {
            blocked_ = false;
            RunCommands();
        }
        return;
    }
    // "sudo echo A ; sudo -k ; exit" becomes three trimmed commands; empty parts, as in "a;;b",
    // are dropped.
    commands_.clear();
    for (const QString& part : QString::fromUtf8(line).split(QLatin1Char(';')))
        if (!part.trimmed().isEmpty())
            commands_ << part.trimmed();
    RunCommands();
}

void gScriptedBash::RunCommands()
{
    while (!commands_.isEmpty() && !ending_) {
        const QString command = commands_.first();
        QString plain = command;
        if (command.startsWith(QLatin1String("sudo "))) {
            if (!Root && !credentials_ && command != QLatin1String("sudo -k")) {
                awaitingPassword_ = true;
                ++PromptsShown;
                Print(prompt_);
                return;
            }
            plain = command.mid(5).trimmed();
        }
        commands_.removeFirst();
        CommandsRun << command;
        if (plain == QLatin1String("-k")) {
            credentials_ = false;
        } else if (plain == QLatin1String("exit")) {
            End();
        } else if (plain == QLatin1String("echo")) {
            Print("\r\n");
        } else if (plain.startsWith(QLatin1String("echo "))) {
            Print(plain.mid(5).toUtf8() + "\r\n");
        } else {
            if (Responder)
                for (const QByteArray& out : Responder(plain))
                    Print(out + "\r\n");
            if (Blocks && Blocks(plain)) {
                blocked_ = true;
                blockedCommand_ = plain;
                // The rest of the line waits for the command's end.
                if (!Typed)
                    commands_.clear();
                return;
            }
        }
    }
}

void gScriptedBash::End()
{
    commands_.clear();
    ending_ = true;
    // Schedules a delivery even with nothing printed, because Deliver is what emits Completed.
    if (!deliveryScheduled_) {
        deliveryScheduled_ = true;
        QTimer::singleShot(0, this, &gScriptedBash::Deliver);
    }
}

void gScriptedBash::Close()
{
    if (!running_)
        return;
    // Ends synchronously. A Deliver still scheduled finds running_ false and so emits no second
    // Completed.
    running_ = false;
    ending_ = true;
    if (!pending_.isEmpty())
        emit DataAvailable();
    emit Completed();
}
