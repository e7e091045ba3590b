/*
 * Plays the bash behind the repartition window, running real map sessions on a disk in memory.
 * WriteLine cuts a shell line into steps and RunSteps runs them until one opens a session; from
 * then on each line written goes to that session, and its quit lets the remaining steps run.
 * Output is queued by Print and handed out by Deliver one line per turn of the event loop, with
 * Done after the last. The result of each step is kept in lastOk_, which decides whether a step
 * behind "&&" runs.
 */
#include "repartition/tests/gMapToolShell.h"

#include "core/gOstrelleGlobals.h"

#include <QRegularExpression>
#include <QTimer>

using korvane::partmap::MapSession;
using korvane::partmap::Scheme;

void gMapToolShell::Initialise()
{
    if (running_)
        return;
    ++Bashes;
    running_ = true;
    ending_ = false;
    lineRunning_ = false;
    steps_.clear();
    session_.reset();
    QTimer::singleShot(0, this, [this] {
        // The bash may have ended before this turn came.
        if (!running_)
            return;
        // A refused password ends the bash with Done and without ReadyToStart.
        if (RefusePassword) {
            EndBash();
            return;
        }
        emit ReadyToStart();
    });
}

void gMapToolShell::Print(const QByteArray& line)
{
    pending_.push_back(line);
    // delivering_ means a timer is already set; a second one would hand out two lines for one
    // turn.
    if (!delivering_) {
        delivering_ = true;
        QTimer::singleShot(0, this, &gMapToolShell::Deliver);
    }
}

void gMapToolShell::Deliver()
{
    // Cleared before the signal, because a slot of GotLine may print more and set the timer
    // itself.
    delivering_ = false;
    if (pending_.isEmpty()) {
        // Done waits until the queue is empty, so the window gets all output first.
        if (ending_ && running_) {
            running_ = false;
            emit Done();
        }
        return;
    }
    const QByteArray line = pending_.takeFirst();
    emit GotLine('\n' + line);
    if (!delivering_) {
        delivering_ = true;
        QTimer::singleShot(0, this, &gMapToolShell::Deliver);
    }
}

// Drops the session and the steps left, but lines already printed are still delivered. Until then
// running_ stays true and ending_ keeps new input out.
void gMapToolShell::EndBash()
{
    lineRunning_ = false;
    session_.reset();
    steps_.clear();
    ending_ = true;
    if (!delivering_) {
        delivering_ = true;
        QTimer::singleShot(0, this, &gMapToolShell::Deliver);
    }
}

void gMapToolShell::KillYourself()
{
    if (!running_)
        return;
    // Unlike an "exit", a kill also throws away the output not yet delivered.
    pending_.clear();
    EndBash();
}

void gMapToolShell::WriteLine(const QString& text)
{
    if (!running_ || ending_)
        return;
    Print(text.toUtf8());  // the terminal's echo
    // Lets a test slip lines in between the echo and the answer; it is told whether a tool is
    // open.
    if (Interject)
        for (const QByteArray& l : Interject(text, session_ != nullptr))
            Print(l);
    if (session_) {
        ToolInput << text;
        std::vector<std::string> out;
        const MapSession::Step step = session_->handle(text.toStdString(), out);
        for (const std::string& l : out)
            Print(QByteArray::fromStdString(l));
        if (step == MapSession::Step::Quit) {
            // Quitting after a refusal, or with changes not written, counts as failure, so an "&&
            // echo" marker behind the tool is not printed.
            lastOk_ = !session_->refused() && !(session_->changed() && !session_->written());
            session_.reset();
            RunSteps();
        } else {
            Print(korvane::partmap::lines::kPrompt);
        }
        return;
    }
    if (lineRunning_) {
        TypedAhead << text;  // read by nobody: no tool is running
        return;
    }
    lineRunning_ = true;
    LinesRun << text;
    // The line's commands, as bash cuts them.
    static const QRegularExpression cut(QStringLiteral("\\s+(;|&&)\\s+"));
    QString rest = text;
    bool nextAfterSuccess = false;
    // "A && echo B ; exit" gives A, "echo B" only after success, and "exit" in any case.
    // Separators need blanks on both sides.
    while (!rest.isEmpty()) {
        const QRegularExpressionMatch m = cut.match(rest);
        const QString command = m.hasMatch() ? rest.left(m.capturedStart()) : rest;
        steps_.push_back({command.trimmed(), nextAfterSuccess});
        if (!m.hasMatch())
            break;
        nextAfterSuccess = m.captured(1) == QLatin1String("&&");
        rest = rest.mid(m.capturedEnd());
    }
    lastOk_ = true;
    RunSteps();
}

void gMapToolShell::RunSteps()
{
    while (!steps_.isEmpty()) {
        const Step step = steps_.takeFirst();
        // A skipped step leaves lastOk_ false, so further "&&" steps are skipped too, up to the
        // next ";".
        if (step.onlyAfterSuccess && !lastOk_)
            continue;
        QString command = step.command;
        if (command.startsWith(QLatin1String("sudo ")))
            command = command.mid(5).trimmed();
        if (command == QLatin1String("exit")) {
            EndBash();
            return;
        }
        // What is left of "sudo -k" once the prefix is cut.
        if (command == QLatin1String("-k")) {
            lastOk_ = true;
            continue;
        }
        if (command.startsWith(QLatin1String("echo "))) {
            Print(command.mid(5).toUtf8());
            lastOk_ = true;
            continue;
        }
        const bool gpt = command.contains(QLatin1String("Tablewright /dev/r"));
        const bool apple = command.contains(QLatin1String("Mapwright /dev/r"));
        // A test's own answer comes before the real session; without one the command goes on
        // below. "<exit 1>" is not printed but makes the step fail, as an error line does.
        if (Responder) {
            if (const auto lines = Responder(command)) {
                lastOk_ = true;
                for (const QByteArray& l : *lines) {
                    if (l == "<exit 1>") {
                        lastOk_ = false;
                        continue;
                    }
                    Print(l);
                    if (l.startsWith("Mapsmith,Error,"))
                        lastOk_ = false;
                }
                if (gpt || apple)
                    ++ToolRuns;
                continue;
            }
        }
        if ((gpt || apple) && disk) {
            ++ToolRuns;
            korvane::Status why;
            session_ = MapSession::open(*disk, gpt ? Scheme::Gpt : Scheme::Apple, &why);
            if (!session_) {
                Print(korvane::partmap::lines::kCannotOpen);
                lastOk_ = false;
                continue;
            }
            // As the tool prints them: how it found the map, before its first prompt.
            for (const std::string& note : session_->notes())
                Print(QByteArray::fromStdString(note));
            Print(korvane::partmap::lines::kPrompt);
            return;  // the window answers; RunSteps goes on after "q"
        }
        // Any other command succeeds silently.
        lastOk_ = true;
    }
    // The line has run; without an "exit" the bash waits for the next one.
    lineRunning_ = false;
}
