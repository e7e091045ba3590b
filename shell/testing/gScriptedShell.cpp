/*
 * Puts a scripted bash under the authenticated shell: the factory copies the password settings
 * into each new bash, while Responder and Blocks look up the shell's own callbacks at each call,
 * so a test may change them while a bash runs.
 */
#include "shell/testing/gScriptedShell.h"

#include "shell/ShellSupport.h"

gScriptedShell::gScriptedShell(QObject* parent) : gAuthenticatedShell(parent)
{
    SetProcessFactory([this] {
        auto bash = std::make_unique<gScriptedBash>();
        bash->AcceptedPassword = AcceptedPassword;
        bash->Root = Root;
        bash->Admitted = Admitted;
        bash->Responder = [this](const QString& command) {
            CommandsRun << command;
            return Responder ? Responder(command) : QList<QByteArray>();
        };
        bash->Blocks = [this](const QString& command) { return Blocks && Blocks(command); };
        // Left unset when the test gives none, because the bash tests Typed to decide whether a
        // blocking command discards the rest of its line.
        if (Typed)
            bash->Typed = [this](const QString& command, const QString& typed) { return Typed(command, typed); };
        ++bashes_;
        return bash;
    });
    SetPasswordAsker([this] {
        ++PasswordRequests;
        Shell_SetRootPass(PasswordGiven);
    });
}

QStringList gScriptedShellList::LinesWritten() const
{
    QStringList lines;
    for (const auto& shell : *this)
        if (shell && shell->Bash())
            lines << shell->Bash()->LinesWritten;
    return lines;
}

bool gScriptedShellList::AnyRunning() const
{
    for (const auto& shell : *this)
        if (shell && shell->IsRunning())
            return true;
    return false;
}
