#pragma once
// One child process that the privileged shell talks to: bytes written to its
// terminal, bytes read back, and word when it has ended. gPtyProcess is the
// real one (bash in a pseudo-terminal); tests give the shell a scripted one so
// that the conversation can be checked byte by byte without a bash.

#include <QByteArray>
#include <QObject>
#include <QStringList>

class gShellProcess : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~gShellProcess() override = default;

    // Starts argv[0] (an absolute path) with exactly these "NAME=value"
    // environment entries. False when it could not be started.
    virtual bool Execute(const QStringList& argv, const QStringList& environment) = 0;
    // Writes the bytes as they are, without a line end.
    virtual void Write(const QByteArray& bytes) = 0;
    // Writes the bytes and a line end.
    void WriteLine(const QByteArray& bytes) { Write(bytes + '\n'); }
    // Everything read since the last call, possibly empty.
    virtual QByteArray ReadAll() = 0;
    virtual bool IsRunning() const = 0;
    // Process id of the child, 0 when none was started.
    virtual qint64 PID() const = 0;
    // Ends the child and everything it started, if it still runs. Completed
    // has been raised when this returns.
    virtual void Close() = 0;

signals:
    // New output can be read with ReadAll.
    void DataAvailable();
    // The child has ended and its last output has been announced.
    void Completed();
};
