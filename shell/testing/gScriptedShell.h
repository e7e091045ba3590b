#pragma once
// The privileged shell with a scripted bash under it (gScriptedBash), for the
// tests of windows that own a shell: the real conversation (handshake, queue,
// markers, password answers, events) against a bash whose commands' output
// the test writes. Asking for the password sets gRootPass to PasswordGiven
// and counts the request; no window opens.
//
//   auto* shell = new gScriptedShell(window);
//   shell->Responder = [](const QString& cmd) -> QList<QByteArray> {
//       if (cmd.contains("Mapwright")) return {"Mapsmith,Command"};
//       return {};
//   };

#include "shell/gAuthenticatedShell.h"
#include "shell/testing/gScriptedBash.h"

#include <QPointer>

class gScriptedShell : public gAuthenticatedShell {
    Q_OBJECT
public:
    explicit gScriptedShell(QObject* parent = nullptr);

    // Copied into every bash this shell starts (see gScriptedBash).
    QString AcceptedPassword = QStringLiteral("scripted-password");
    bool Root = false;
    bool Admitted = true;
    std::function<QList<QByteArray>(const QString& command)> Responder;
    std::function<bool(const QString& command)> Blocks;
    std::function<QList<QByteArray>(const QString& command, const QString& typed)> Typed;

    // What the password request leaves in gRootPass.
    QString PasswordGiven = QStringLiteral("scripted-password");
    int PasswordRequests = 0;
    // Every bash started so far, oldest first, and all commands they ran.
    int BashesStarted() const { return bashes_; }
    gScriptedBash* Bash() const { return qobject_cast<gScriptedBash*>(Process()); }
    QStringList CommandsRun;

private:
    int bashes_ = 0;
};

// The scripted shells that a test's windows were given, oldest first.
class gScriptedShellList : public QList<QPointer<gScriptedShell>> {
public:
    // Every line written to their bashes (with the "sudo " prefixes).
    QStringList LinesWritten() const;
    // A bash of one of them still runs.
    bool AnyRunning() const;
};
