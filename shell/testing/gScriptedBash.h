#pragma once
// A stand-in for a bash under sudo in a pseudo-terminal, for tests of the
// privileged shell and of the windows that own one. It answers what is
// written to it as that bash would, byte for byte: the terminal's echo of
// each line ("line\r\n"), sudo's prompt (the SUDO_PROMPT it was started with,
// without a line end) whenever a "sudo " command needs credentials, "Sorry,
// try again." for a wrong password, the words of "echo" commands, "exit".
// What any other command prints comes from Responder. Output arrives from the
// event loop, a zero timer after the write, as from a real terminal.
//
// Command lines are cut into commands at ";" (no quoting is understood).

#include "shell/gShellProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class gScriptedBash final : public gShellProcess {
    Q_OBJECT
public:
    explicit gScriptedBash(QObject* parent = nullptr);

    // The password sudo accepts. Root: no sudo ever prompts.
    QString AcceptedPassword;
    bool Root = false;
    // A user whom sudo does not admit: any password is taken, then refused
    // with "<user> is not in the sudoers file." and no "Sorry, try again.".
    bool Admitted = true;
    // The output lines of one command other than echo, exit and "sudo -k"
    // (a "sudo " prefix is taken off first, once sudo has its credentials).
    // A command for which Blocks returns true keeps running until an
    // interrupt or the end of the bash: the rest of its line waits.
    std::function<QList<QByteArray>(const QString& command)> Responder;
    std::function<bool(const QString& command)> Blocks;
    // A line typed while a command blocks: its output lines (the command
    // reading its standard input, as a tool answers a question). Blocks is
    // asked again afterwards; once it returns false the command has ended
    // and the rest of its line runs.
    std::function<QList<QByteArray>(const QString& command, const QString& typed)> Typed;

    // What the bash has seen: every line written (the password as "<password>"),
    // every command run (with its "sudo " prefix), the passwords typed at
    // sudo's prompt and how many prompts it showed.
    QStringList LinesWritten;
    QStringList CommandsRun;
    QStringList PasswordsTried;
    int PromptsShown = 0;
    QStringList Environment;

    bool Execute(const QStringList& argv, const QStringList& environment) override;
    void Write(const QByteArray& bytes) override;
    QByteArray ReadAll() override;
    bool IsRunning() const override { return running_; }
    qint64 PID() const override { return running_ || started_ ? 4242 : 0; }
    void Close() override;

private:
    void RunLine(const QByteArray& line);
    void RunCommands();
    void Print(const QByteArray& bytes);
    void Interrupt();
    void End();
    void Deliver();

    bool running_ = false;
    bool started_ = false;
    bool ending_ = false;
    bool deliveryScheduled_ = false;
    bool credentials_ = false;
    bool awaitingPassword_ = false;
    bool blocked_ = false;
    int failures_ = 0;
    QByteArray prompt_;
    QByteArray input_;
    QByteArray pending_;
    QStringList commands_;  // of the current line, still to run
    QString blockedCommand_;
};
