#pragma once
// What the unmount and mount windows have in common: the small fixed form
// (group box, icon, device label, busy bar), the shells they own, the cancel
// gesture, and the way they close. A window closes only once every bash of
// its shells has ended: closing interrupts what still runs there and waits
// for the bash to end (ending it by force after a grace period), so that no
// unmount, repair or mount of the window outlives it and touches the disk
// while the caller works on it.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QGroupBox;
class QLabel;
class QProgressBar;
class gCanvasButton;
class gPrivilegedShell;

class gDriveVolumeWindow : public QDialog {
    Q_OBJECT
public:
    ~gDriveVolumeWindow() override;

    QString thedisk;
    bool success = false;

    QGroupBox* GroupBox1 = nullptr;
    gCanvasButton* gCanvasButton1 = nullptr;
    QLabel* StaticText1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    // The shells new windows own (default: the authenticated shell); a test
    // gives a scripted one.
    using ShellFactory = std::function<gPrivilegedShell*(QObject* parent)>;

    // The user's cancel request (Control-period, Command-period on Mac OS X).
    bool UserCancelled() const { return cancelRequested_; }

    // How long a closing window waits for an interrupted bash to end before
    // it ends the bash and its commands by force.
    static constexpr int kCloseWaitMs = 6000;

public slots:
    // The close box and File > Close: success false, unless the window has
    // already decided and only waits for its shells to end.
    void reject() override;

protected:
    gDriveVolumeWindow(QWidget* parent, const QString& title);

    // A shell of this window, made by factory (or the authenticated shell).
    gPrivilegedShell* AddShell(const ShellFactory& factory);
    // Stops the window's own timers; called once when it starts to close.
    virtual void StopTimers() = 0;
    // Shows the window modally unless it has already finished.
    void RunModal();
    // Nothing was sent and nothing will be: the window ends at once.
    void Refuse();
    // Closes the window once its shells' bashes have ended, ending them first.
    void CloseWindow();
    bool Closing() const { return closing_; }

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FinishClose();
    bool ShellsRunning() const;

    QList<QPointer<gPrivilegedShell>> shells_;
    bool cancelRequested_ = false;
    bool closing_ = false;
    bool finished_ = false;
    QTimer closeFallback_;
};
