#pragma once
// What a window that changes a disk sees of its privileged shell. Windows hold
// one through this interface, so that their tests can give them a scripted
// stand-in (shell/testing/gScriptedShell.h) instead of a bash under sudo.
//
// The contract every owner relies on:
//  1. Queue: fill commandslist, set KillWhenDone when the bash is to end after
//     it, call Initialise. After the handshake each queued line is sent when
//     the previous one has printed "DONEXT"; when the queue runs out the line
//     "echo ALLDONE" (followed by gSudoKill when KillWhenDone) is sent, and the
//     "ALLDONE" line reaches the owner through GotLine. A queue filled after
//     ReadyToStart is started with Tickle.
//  2. One line per bash: Initialise; at ReadyToStart write one line with
//     WriteLine ending in gSudoKill; at Done call Initialise again.
//  3. Markers: a line that must trigger a follow-up ends with an echo of a
//     marker word; the owner recognises it in GotLine with CheckLine, so the
//     terminal's echo of the typed line (marker further right) never matches.
//     Follow-ups are started from a one-shot timer, not inside GotLine.
//  4. Cancel: Cancel() or KillYourself().
// Lines are the bytes between carriage returns; after the first, a line
// begins with the line feed of the previous line end.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class gPrivilegedShell : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~gPrivilegedShell() override = default;

    // Command lines still to be sent, head first.
    QStringList commandslist;
    // End the bash when the queue runs out.
    bool KillWhenDone = false;

    // Starts a bash and its handshake. Call only while no bash runs.
    virtual void Initialise() = 0;
    // Writes "echo DONEXT": the head of the queue is sent at its marker.
    virtual void Tickle() = 0;
    // Ends the bash and whatever runs in it; Done follows.
    virtual void KillYourself() = 0;
    // Interrupts what runs, drops the credentials and ends the bash; ends the
    // bash's processes itself when it has not ended a few seconds later.
    virtual void Cancel() = 0;
    virtual void Write(const QString& text) = 0;
    virtual void WriteLine(const QString& text) = 0;
    virtual bool IsRunning() const = 0;
    virtual qint64 PID() const = 0;
    virtual void Close() = 0;

    // True when the first occurrence of needle in line starts at byte 1 or 2.
    static bool CheckLine(const QByteArray& line, const QByteArray& needle)
    {
        if (line.isEmpty() || needle.isEmpty() || needle.size() > line.size())
            return false;
        const qsizetype at = line.indexOf(needle);
        return at == 0 || at == 1;
    }

signals:
    // An output line that none of the shell's own rules took.
    void GotLine(const QByteArray& line);
    // The bash has ended and its last output has been handled.
    void Done();
    // The handshake succeeded while the queue was empty.
    void ReadyToStart();
};
