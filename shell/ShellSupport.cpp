/*
 * Builds the command line and environment of the bash in which sudo runs, and keeps the global
 * gRootPass. The token from Shell_NewPromptToken is passed to Shell_BashEnvironment, and the
 * caller keeps it to recognise sudo's prompt in the output. gRootPass holds either a password or
 * kNoPasswordGiven, and both setting and wiping go through OverwriteRootPass before the new value
 * is assigned.
 */
#include "shell/ShellSupport.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "windowkit/gJobWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QRandomGenerator>

#include <algorithm>

QStringList Shell_BashCommand()
{
    return {QStringLiteral("/bin/bash"), QStringLiteral("--noprofile"), QStringLiteral("--norc"),
            QStringLiteral("--noediting")};
}

QStringList Shell_BashEnvironment(const QByteArray& promptToken)
{
    QStringList env = {
        QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
        QStringLiteral("TERM=dumb"),
        QStringLiteral("PS1="),
        QStringLiteral("PS2="),
        QStringLiteral("HISTFILE="),
        QStringLiteral("LC_ALL=C"),
        QStringLiteral("LANG=C"),
        QStringLiteral("SHELL=/bin/bash"),
        QStringLiteral("SUDO_PROMPT=") + QString::fromLatin1(promptToken),
    };
    for (const char* name : {"HOME", "USER", "LOGNAME", "TMPDIR"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            env << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLocal8Bit(value);
    }
    return env;
}

QByteArray Shell_NewPromptToken()
{
    // Padding each 32-bit word to 8 hex digits fixes the length at 33 characters: 8 for
    // "Korvane-", 24 for the words and 1 for the colon. The word 0x1f becomes "0000001f".
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words);
    QByteArray token = "Korvane-";
    for (quint32 w : words)
        token += QByteArray::number(w, 16).rightJustified(8, '0');
    return token + ':';
}

static void OverwriteRootPass()
{
    // Only a buffer of our own is overwritten: a shared one (the placeholder
    // constant) is simply let go.
    if (!gRootPass.isEmpty() && gRootPass.isDetached())
        std::fill(gRootPass.data(), gRootPass.data() + gRootPass.size(), QChar(u'\0'));
}

void Shell_WipeRootPass()
{
    OverwriteRootPass();
    gRootPass = kNoPasswordGiven;
}

void Shell_SetRootPass(const QString& text)
{
    static bool registered = false;
    if (!registered && QCoreApplication::instance()) {
        registered = true;
        qAddPostRoutine(Shell_WipeRootPass);
    }
    // text must not be gRootPass itself, because the old characters go before text is read. The
    // copy below is deep: a buffer shared with the caller would not be detached, and the next
    // overwrite would pass it by.
    OverwriteRootPass();
    if (text == kNoPasswordGiven)
        gRootPass = kNoPasswordGiven;
    else
        gRootPass = QString(text.constData(), text.size());  // a buffer of its own
}

bool Shell_HoldsNoPassword()
{
    return gRootPass == kNoPasswordGiven;
}

QString Shell_PasswordText(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            continue;
        kept += c;
    }
    return kept;
}

void Shell_FilterPasswordField(QLineEdit* field)
{
    if (!field)
        return;
    // setText emits textChanged again, but the nested call finds nothing to drop and returns. It
    // also moves the cursor to the end, so the place is worked out first: for "a", tab, "b" with
    // the cursor at 2, one kept character lies before it and the cursor goes to 1.
    QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
        const QString kept = Shell_PasswordText(text);
        if (kept == text)
            return;
        // The cursor stays where it was among the characters that stay.
        const int cursor = field->cursorPosition();
        const int before = static_cast<int>(Shell_PasswordText(text.left(cursor)).size());
        field->setText(kept);
        field->setCursorPosition(before);
    });
}

void Shell_BindFileClose(QWidget* window, std::function<void()> action)
{
    if (window)
        gJobWindow::BindFileClose(window, std::move(action));
}
