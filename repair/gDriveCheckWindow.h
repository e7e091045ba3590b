#pragma once
// The verify and repair window: runs one job at a time on one volume through
// its own privileged shell (Verify, Repair, Rebuild or Repair Permissions,
// chosen in its menu) or switches the volume's journaling, and turns the
// tools' output into its log, bar and verdict.
//
// Used as a function: construct, call Constructor(volume, automatic), which
// shows the window modally and returns when it has closed, then read
// `success` and `cancelled`. automatic 0 waits for the user; 1 to 4 runs the
// menu's mode automatic - 1 (1 Verify, 2 Repair) at once and closes the
// window when the job has ended.
//
// The verdict is decided per job: `success` is false when a job starts and
// becomes true only when the job's final check (its last fsck_hfs -n) says
// the volume is OK, no step of the job printed a fatal engine error, and
// every step that ran the engine's verify printed the engine's own closing
// line (a missing or refused engine checked nothing). A journal switch whose
// command failed ends by saying so.
//
// The automatic Verify (1), which the resize runs before it changes the
// volume, first has the engine replay the volume's journal: the transactions
// a system left there are written to their places, and only when the
// engine's replay line says the journal is empty do the engine's verify and
// the checker run. A journal that cannot be replayed ends the job without
// success. A Verify the user starts writes nothing.
//
// A job is a row of steps, each one command line in a fresh bash that ends
// after the line's end marker; a step starts only when the previous bash has
// ended. Closing while a job runs (after the question for Repair and
// Rebuild) interrupts the tool and waits for the bash to end before anything
// is mounted again.

#include "repair/gDriveCheckCommands.h"
#include "repair/gDriveCheckOutput.h"
#include "windowkit/gJobWindow.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPainter;
class QPlainTextEdit;
class QProgressBar;
class gCanvas;
class gCanvasButton;
class gFormLayout;
class gPrivilegedShell;

class gDriveCheckWindow : public QDialog, public gJobWindowSeams<gDriveCheckWindow> {
    Q_OBJECT
public:
    explicit gDriveCheckWindow(QWidget* parent = nullptr);
    ~gDriveCheckWindow() override;

    // The window's methods.
    void Status(const QString& text);
    void Constructor(const QString& thename, qint32 automatic);
    void start();
    void SetJournal();
    void SetProgress(double x);
    void Post(const QString& text);

    // Properties, in their declared order.
    bool executing = false;
    QString thename;
    bool cancelled = false;
    QString commands;
    bool autoaction = false;
    bool success = false;
    qint32 automatic = 0;
    bool fatalerror = false;
    qint32 stage = 0;
    qint32 phase = 0;
    bool finalcheck = false;
    bool lastscan = false;
    // Any step of this job printed a fatal engine error (never cleared
    // within a job, unlike fatalerror).
    bool jobfatal = false;
    // The job that runs or ran last is a journal switch.
    bool journaling = false;
    // Why the permission repair failed, as its closing message says it.
    QString permissionsError;
    // A step of this job that runs the engine's verify ended without the
    // engine's closing line (the engine missing, refused or cut short): the
    // job does not succeed.
    bool engineNotRun = false;
    // The journal switch that ran last failed (the volume's journaling is
    // as it was).
    bool journalRefused = false;
    // The resize's verify did not see the engine's replay line: the journal
    // may still hold transactions, and the job does not succeed.
    bool journalNotReplayed = false;

    // The window's own texts for those two ends.
    static const QString& kText_EngineVerifyDidNotRun();
    static const QString& kText_JournalSwitchRefused();
    // The journal replay of the resize's verify: its label, its log line
    // when it wrote transactions, and its failure.
    static const QString& kText_ReplayingJournal();
    static const QString& kText_JournalReplayed();
    static const QString& kText_JournalNotReplayed();

    // The form.
    QWidget* form = nullptr;
    QGroupBox* GroupBox1[3] = {};
    gCanvas* Canvas1 = nullptr;
    gCanvasButton* buttons[4] = {};
    QLabel* caption[3] = {};
    QLabel* Rollover[2] = {};
    QCheckBox* CheckBox1 = nullptr;
    QComboBox* PopupMenu1 = nullptr;
    QPlainTextEdit* EditField1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTimer Timer1;  // the finish, 1000 ms after it is armed
    QTimer Timer2;  // the step advance, 1000 ms
    QTimer Timer3;  // the start, 100 ms
    QPointer<gPrivilegedShell> gAuthenticatedShell1;

    // The job's mode: the menu's index (0 Verify, 1 Repair, 2 Rebuild,
    // 3 Repair Permissions).
    int Mode() const;
    // The job that a start runs: the mode, or for the resize's automatic
    // Verify the job that replays the journal first.
    int Job() const;
    // The log's text, one line per entry.
    QString LogText() const;

    // The pause between a job's steps (1 s); tests on a scripted shell
    // shorten it. 0 puts the usual pause back.
    static void SetStepPauseForTesting(int ms);

public slots:
    // Escape and File > Close: the close check.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Timer1_Action();
    void Timer2_Action();
    void Timer3_Action();
    void gAuthenticatedShell1_ReadyToStart();
    void gAuthenticatedShell1_Done();
    void gAuthenticatedShell1_GotLine(const QByteArray& line);
    void buttons_Open(int index);
    void buttons_Action(int index);
    void CheckBox1_Action();
    void Canvas1_Paint(QPainter& g);

    // The banner's size as the system gives it now.
    void RereadSize();
    // The next step of the job, or the finish.
    void Advance();
    // Builds the line of step n of the job's mode and does its log, label
    // and state changes; false when no line can be built.
    bool PrepareStep(int n);
    void SetControlsRunning(bool running);
    QString FinishMessage() const;
    void ArmOnce(QTimer& timer, int ms);
    static int StepPause();

    // The close check: the question for Repair and Rebuild, then the tool is
    // interrupted and the window closes once the bash has ended.
    void RequestClose(bool closeButton);
    void FinishClose();

    std::unique_ptr<gFormLayout> layout_;
    gCloseWait* closeWait_ = nullptr;
    bool closing_ = false;
    bool asking_ = false;
    bool closeDeferred_ = false;
    bool remount_ = false;
    bool advancePending_ = false;
    bool finishPending_ = false;
    // The line the step that runs must print for its end to count (Other:
    // none), and whether it came.
    gDriveCheckOutput::Kind positiveLine_ = gDriveCheckOutput::Kind::Other;
    bool positiveSeen_ = false;
};
