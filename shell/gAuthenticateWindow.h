#pragma once
// The password window: asks for the administrator password, proves it with
// sudo in a bash of its own, and leaves it in gRootPass for every privileged
// shell of the run. Only the privileged shell opens it, when sudo needs a
// password that the application does not hold. Cancel quits the application.
//
// Used as a function: construct, call Constructor (runs the window modally),
// then read `result`; the password is in gRootPass.
//
// The window's bash is like the shell's: sudo prompts with a random text of
// the window's own, and only that prompt is answered, once per OK.

#include "shell/gShellProcess.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class gCanvas;

class gAuthenticateWindow : public QDialog {
    Q_OBJECT
public:
    using ProcessFactory = std::function<std::unique_ptr<gShellProcess>()>;

    explicit gAuthenticateWindow(QWidget* parent = nullptr);
    ~gAuthenticateWindow() override;

    // Fills the window, starts its bash and runs it modally until it closes.
    void Constructor();

    // sudo accepted the typed password.
    bool result = false;
    // Unended output of the window's bash (a field not yet cut off).
    QByteArray buffer;

    gCanvas* Canvas1 = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QLineEdit* EditField1 = nullptr;
    QLabel* StaticText3 = nullptr;
    QLineEdit* EditField2 = nullptr;
    QPushButton* PushButton2 = nullptr;  // Cancel
    QPushButton* PushButton1 = nullptr;  // OK
    QTimer Timer1;

    gShellProcess* ShellClass1() const { return shell_; }

    // Test seams: the process of the window's bash (default: a bash in a
    // pseudo-terminal), what Cancel does to quit (default: the application
    // quits), and a call made once the window is shown modally.
    static void SetProcessFactoryForTesting(ProcessFactory factory);
    static void SetQuitForTesting(std::function<void()> quit);
    static void SetOpenedHookForTesting(std::function<void(gAuthenticateWindow*)> hook);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    // Closing the window (File > Close, the title bar): result as it stands.
    void reject() override;

private:
    void StartBash();
    void RestartBash();
    void PushButton1_Action();
    void PushButton2_Action();
    void ShellClass1_DataAvailable();
    void ShellClass1_Completed();
    void HandleField(const QByteArray& field);
    void EnableButtons(bool enabled);
    // The window's request, "#kApplication_Name requires that you type your password."
    static QString RequestText();

    QPointer<gShellProcess> shell_;
    QByteArray promptToken_;
    bool checking_ = false;   // OK pressed, the check's prompt not yet answered
    bool accepted_ = false;   // further output of the bash is of no interest
};
