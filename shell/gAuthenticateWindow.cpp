/*
 * Runs a modal password dialog that tests the typed password by having sudo run an echo in the
 * dialog's own bash. OK stores the password in gRootPass and writes the command; the output
 * handler then answers the prompt that carries promptToken_ and passes each finished line to
 * HandleField. A refusal replaces the bash and leaves the dialog open, while acceptance sets
 * result and lets Timer1 close it. checking_ allows one answer per OK, and accepted_ stops the
 * reading of output.
 */
#include "shell/gAuthenticateWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "shell/ShellSupport.h"
#include "shell/gPrivilegedShell.h"
#include "shell/gPtyProcess.h"
#include "shell/gShellLanguageStrings.h"
#include "windowkit/gCanvas.h"
#include "windowkit/gResources.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
gAuthenticateWindow::ProcessFactory& Factory()
{
    static gAuthenticateWindow::ProcessFactory factory;
    return factory;
}
std::function<void()>& Quit()
{
    static std::function<void()> quit;
    return quit;
}
std::function<void(gAuthenticateWindow*)>& OpenedHook()
{
    static std::function<void(gAuthenticateWindow*)> hook;
    return hook;
}
const char kInterrupt = '\x03';
}  // namespace

void gAuthenticateWindow::SetProcessFactoryForTesting(ProcessFactory factory) { Factory() = std::move(factory); }
void gAuthenticateWindow::SetQuitForTesting(std::function<void()> quit) { Quit() = std::move(quit); }
void gAuthenticateWindow::SetOpenedHookForTesting(std::function<void(gAuthenticateWindow*)> hook)
{
    OpenedHook() = std::move(hook);
}

gAuthenticateWindow::gAuthenticateWindow(QWidget* parent) : QDialog(parent)
{
    using namespace gOstrelleLanguageStrings;
    setWindowTitle(kCaption_Authenticate());
    setModal(true);
    setFixedSize(430, 220);

    Canvas1 = new gCanvas(this);
    Canvas1->setGeometry(16, 16, 64, 64);
    Canvas1->PaintHandler = [this](QPainter& p) {
        try {
            const QImage icon = Graphics_GetPicture(buttonicon(), buttoniconmask());
            if (!icon.isNull())
                p.drawImage(Canvas1->rect(), icon);
        } catch (...) {
            Application_BetaError(QStringLiteral("A/C1/P"));
        }
    };

    StaticText1 = new QLabel(this);
    StaticText1->setGeometry(96, 16, 318, 64);
    StaticText1->setWordWrap(true);
    QFont bold = StaticText1->font();
    bold.setBold(true);
    StaticText1->setFont(bold);

    StaticText2 = new QLabel(kCaption_UserName(), this);
    StaticText2->setGeometry(16, 96, 110, 24);
    StaticText2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    EditField1 = new QLineEdit(this);
    EditField1->setGeometry(136, 96, 278, 24);
    EditField1->setReadOnly(true);

    StaticText3 = new QLabel(kCaption_Password(), this);
    StaticText3->setGeometry(16, 130, 110, 24);
    StaticText3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    EditField2 = new QLineEdit(this);
    EditField2->setGeometry(136, 130, 278, 24);
    EditField2->setEchoMode(QLineEdit::Password);
    Shell_FilterPasswordField(EditField2);

    PushButton2 = new QPushButton(kCaption_Cancel(), this);
    PushButton2->setGeometry(222, 176, 90, 28);
    // Push buttons in a dialog are auto-default, so with this left on, Enter would press Cancel
    // whenever Cancel had the focus.
    PushButton2->setAutoDefault(false);
    PushButton1 = new QPushButton(kCaption_OK(), this);
    PushButton1->setGeometry(324, 176, 90, 28);
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &gAuthenticateWindow::PushButton1_Action);
    connect(PushButton2, &QPushButton::clicked, this, &gAuthenticateWindow::PushButton2_Action);

    // The dialog closes 100 ms after acceptance, from the event loop and not from inside the
    // handler that is still reading the bash's output.
    Timer1.setSingleShot(true);
    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, [this] { done(QDialog::Accepted); });

    Shell_BindFileClose(this, [this] {
        try {
            reject();
        } catch (...) {
            Application_BetaError(QStringLiteral("close"));
        }
    });
}

gAuthenticateWindow::~gAuthenticateWindow()
{
    // The typed text goes with the window.
    EditField2->clear();
    if (shell_) {
        // Disconnected first, so that ending the process cannot call the window's slots while the
        // window is being destroyed.
        shell_->disconnect(this);
        delete shell_;
    }
}

void gAuthenticateWindow::Constructor()
{
    try {
        StaticText1->setText(RequestText());
        QString user = qEnvironmentVariable("USER");
        if (user.isEmpty())
            user = qEnvironmentVariable("LOGNAME");
        EditField1->setText(user);
        EditField2->setFocus();
        StartBash();
    } catch (...) {
        Global_DoNothing();
    }
    exec();
}

QString gAuthenticateWindow::RequestText()
{
    QString message = gOstrelleLanguageStrings::kText_RequiresPassphrase();
    Global_Localise(message, QStringLiteral("#kApplication_Name"), QStringLiteral("Korvane"));
    return message.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

void gAuthenticateWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Application_Log(QStringLiteral("Authenticate window opened"));
    if (OpenedHook())
        OpenedHook()(this);
}

void gAuthenticateWindow::StartBash()
{
    if (shell_ && shell_->IsRunning())
        return;
    if (shell_) {
        // ShellClass1_Completed comes here from a signal of the old process, so that process is
        // deleted later and not in the middle of its own call.
        shell_->disconnect(this);
        shell_->deleteLater();
    }
    std::unique_ptr<gShellProcess> process =
        Factory() ? Factory()() : std::make_unique<gPtyProcess>();
    shell_ = process.release();
    shell_->setParent(this);
    // The signals are connected and the state of the last check is cleared before Execute, so that
    // output of the new bash is neither missed nor joined to old output.
    connect(shell_, &gShellProcess::DataAvailable, this, &gAuthenticateWindow::ShellClass1_DataAvailable);
    connect(shell_, &gShellProcess::Completed, this, &gAuthenticateWindow::ShellClass1_Completed);
    buffer.clear();
    checking_ = false;
    promptToken_ = Shell_NewPromptToken();
    shell_->Execute(Shell_BashCommand(), Shell_BashEnvironment(promptToken_));
}

void gAuthenticateWindow::EnableButtons(bool enabled)
{
    PushButton1->setEnabled(enabled);
    PushButton2->setEnabled(enabled);
}

void gAuthenticateWindow::PushButton1_Action()
{
    try {
        if (!PushButton1->isEnabled() || result)
            return;
        Shell_SetRootPass(Shell_PasswordText(EditField2->text()));
        StaticText1->setText(RequestText());
        if (!shell_ || !shell_->IsRunning())
            StartBash();
        // Output from before this check is dropped, so that an old prompt or answer cannot be
        // taken for a new one.
        shell_->ReadAll();
        buffer.clear();
        checking_ = true;
        // With a sudo prefix in gSudo, the word is printed only once sudo lets echo run. The
        // terminal's echo of this line holds the word too, but not at its start, where HandleField
        // looks.
        shell_->WriteLine((gSudo + QStringLiteral("echo AUTHENTICATED ; sudo -k ; exit")).toUtf8());
        EnableButtons(false);
    } catch (...) {
        Application_BetaError(QStringLiteral("A/PB1/A"));
    }
}

void gAuthenticateWindow::PushButton2_Action()
{
    try {
        // Both buttons are off while a check runs, so Escape, which also comes here, does nothing
        // then.
        if (!PushButton2->isEnabled())
            return;
        result = false;
        // Set before the window closes, because gAuthenticatedShell reads gDoQuit after the window
        // returns and then does not ask for a password again.
        gDoQuit = true;
        if (Quit())
            Quit()();
        else
            QCoreApplication::quit();
        done(QDialog::Rejected);
    } catch (...) {
        Global_DoNothing();
    }
}

void gAuthenticateWindow::reject()
{
    done(QDialog::Rejected);
}

void gAuthenticateWindow::keyPressEvent(QKeyEvent* event)
{
    // QDialog would turn Escape into reject, which only closes the window; here it has to act as
    // Cancel and quit the application.
    if (event->key() == Qt::Key_Escape) {
        PushButton2_Action();
        return;
    }
    QDialog::keyPressEvent(event);
}

void gAuthenticateWindow::ShellClass1_DataAvailable()
{
    try {
        if (!shell_ || accepted_)
            return;
        buffer += shell_->ReadAll();
        // A terminal ends lines with CR LF and the cut is made at the CR, so the LF opens the next
        // field; this is why HandleField accepts AUTHENTICATED with or without one before it. When
        // HandleField replaces the bash, the buffer is emptied and checking_ is false, so the loop
        // ends and no prompt is answered below.
        for (qsizetype cr = buffer.indexOf('\r'); cr >= 0 && !accepted_; cr = buffer.indexOf('\r')) {
            const QByteArray field = buffer.left(cr);
            buffer.remove(0, cr + 1);
            HandleField(field);
        }
        if (accepted_)
            return;
        // sudo's prompt, ours and unended, is answered once per check, and
        // never with the placeholder.
        if (checking_ && gPrivilegedShell::CheckLine(buffer, promptToken_)) {
            buffer.clear();
            checking_ = false;
            // Anything typed at sudo's prompt counts as an attempt, so without a password the bash
            // is replaced instead.
            if (Shell_HoldsNoPassword()) {
                RestartBash();
                EnableButtons(true);
                return;
            }
            // Worded apart from the shell's own "Password sent", so that the
            // log tells the window's checks from the shell's answers.
            Application_Log(QStringLiteral("Authenticate window: password sent"));
            QByteArray password = gRootPass.toUtf8();
            shell_->WriteLine(password);
            password.fill('\0');
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("A/SC1/DA"));
    }
}

void gAuthenticateWindow::HandleField(const QByteArray& field)
{
    if (field.toLower().contains("sorry, try again.")) {
        Shell_WipeRootPass();
        Global_WritePrefs();
        // sudo now prompts again. Whatever is typed at that prompt is taken
        // for another password, and an interrupt does not reliably reach it
        // there, so the bash is ended instead and the next OK gets a new one.
        RestartBash();
        EnableButtons(true);
        // The window stays, says so, and keeps the text for correcting.
        StaticText1->setText(gShellLanguageStrings::kText_PasswordRefused());
        EditField2->setFocus();
        EditField2->selectAll();
        return;
    }
    const QByteArray upper = field.toUpper();
    if (upper.startsWith("AUTHENTICATED") || upper.startsWith("\nAUTHENTICATED")) {
        accepted_ = true;
        checking_ = false;
        shell_->Write(QByteArray(1, kInterrupt));
        shell_->WriteLine("sudo -k");
        Global_WritePrefs();
        // Must be true before the event loop runs again: when this bash ends,
        // ShellClass1_Completed would otherwise clear the field and start another one.
        result = true;
        Timer1.start();
    }
}

void gAuthenticateWindow::RestartBash()
{
    if (shell_) {
        // Without the disconnect, Close could lead to ShellClass1_Completed, which clears the
        // field, and the refused text would not be there to correct. Deletion is put off because
        // the call can come from this process's own DataAvailable signal.
        shell_->disconnect(this);
        shell_->Close();
        shell_->deleteLater();
        shell_ = nullptr;
    }
    StartBash();
}

void gAuthenticateWindow::ShellClass1_Completed()
{
    if (result)
        return;
    // The bash ended with neither acceptance nor a refusal line, for example when sudo gave up at
    // its prompt and the line's exit ran. Unlike after a refusal, the typed text is dropped; a new
    // bash then waits for the next OK.
    EnableButtons(true);
    EditField2->clear();
    checking_ = false;
    StartBash();
}
