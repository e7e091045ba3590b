#pragma once
// Helpers shared by the privileged shell and the password window: the bash
// they start and its environment, the prompt text that marks sudo's own
// password prompt, and the care of the password in gRootPass.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// "/bin/bash --noprofile --norc --noediting": no start-up files, no line
// editor, so the terminal echoes each line once as it was written.
QStringList Shell_BashCommand();

// The whole environment of such a bash: a fixed PATH, TERM=dumb, empty
// prompts (so every output line starts at byte 1 or 2), no history file, the
// C locale (sudo's refusal is read as "Sorry, try again."), and SUDO_PROMPT
// set to promptToken so that every sudo in the bash prompts with it.
QStringList Shell_BashEnvironment(const QByteArray& promptToken);

// A new prompt text of our own, random, that no program prints by itself.
QByteArray Shell_NewPromptToken();

// Replaces gRootPass by text, overwriting the characters of the old password
// in memory first. Registers the wipe at quit the first time it is called.
void Shell_SetRootPass(const QString& text);
// Overwrites gRootPass and puts the no-password placeholder in it.
void Shell_WipeRootPass();
// gRootPass holds the placeholder (no password was given or it was refused).
bool Shell_HoldsNoPassword();

// text without line ends and other control characters (C0, DEL, C1, the
// Unicode line and paragraph separators): what a password field keeps, typed
// or pasted, so that nothing but the password reaches sudo's prompt.
QString Shell_PasswordText(const QString& text);

class QLineEdit;
class QWidget;
// Keeps the field's text to Shell_PasswordText whatever is typed or pasted.
void Shell_FilterPasswordField(QLineEdit* field);

// Binds the shared File > Close item to action while window is the active
// window, and gives the window its shortcut (Ctrl+W, Command-W) where the
// window shows no menu bar of its own.
void Shell_BindFileClose(QWidget* window, std::function<void()> action);
