#pragma once
// The defragment window: packs the used blocks of one HFS+ volume toward its
// start (Extentor's defragment mode) so that the volume can be shrunk, and
// draws the volume's allocation map while the engine moves extents.
//
// Used as a function: construct, call Constructor(volume, automatic), which
// runs the window modally and returns when it has closed, then read
// `success` (and `cancelled`). The repartition window calls it in automatic
// mode before a shrink and goes on only when `success` is true.
//
// Three engine runs, each in an authenticated bash of the window's shell:
//   header  Extentor /dev/r<volume> 2 ; echo HEADERDONE   (same bash stays open)
//   map     Extentor /dev/r<volume> 3 <factor> ; echo GOTBITMAP ; sudo -k ; exit
//   defrag  Extentor /dev/r<volume> 9 ; echo FINISHED DEFRAG ; sudo -k ; exit
// The map line is typed only once the header run has ended (a sudo that runs
// its command in a terminal of its own would pass a line typed meanwhile to
// the engine). Start is offered only once the map has been read and its bash
// has ended; in automatic mode the defragment starts then by itself.
//
// `success` is true only when the defragment run printed the engine's own
// completion line ("DATA,DefragToStart,Completed") and its end marker, and
// there was no cancel, no "FATALDISKERROR:" and no "ERROR,"/"Error," line.
// A missing tool, a crash or a bash that ends without the completion line
// is a failure. The engine is never killed while it may be moving blocks: a
// cancel, and a fatal line during the run, answer the next pause with "1"
// and the window waits for the bash to end. After a fatal line the volume is
// not mounted again. Every end of the window's bash (Done) is handled in
// every state, so the window can always be closed.

#include "windowkit/gJobWindow.h"

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QProgressBar;
class QScrollBar;
class gCanvas;
class gCanvasButton;
class gFormLayout;
class gPrivilegedShell;

class gDriveDefragmentWindow : public QDialog, public gJobWindowSeams<gDriveDefragmentWindow> {
    Q_OBJECT
public:
    // The form's width is fixed; its height may go from this minimum up.
    static constexpr int kMinimumHeight = 450;

    explicit gDriveDefragmentWindow(QWidget* parent = nullptr);
    ~gDriveDefragmentWindow() override;

    // Runs the whole window for the volume (a BSD name such as disk5s2) and
    // returns when it has closed. A name that is not a device name runs
    // nothing and leaves `success` false.
    void Constructor(const QString& volume, bool automatic);
    // Arms the start of the defragment (Timer4, 100 ms), once the map is in.
    void start();

    // Results and state, as the window's handlers name them.
    bool cancelled = false;
    QString commands;
    QImage bitmap;
    QString thename;
    QByteArray bitmapstring;
    qint64 totalblocks = 0;
    bool executing = false;
    qint32 factor = 0;
    bool success = false;
    qint64 freeblocks = 0;
    qint64 cutoff = 0;
    bool automatic = false;
    bool fataldiskerror = false;
    QString progressmessage;
    qint32 progressvalue = 0;

    // What the window has seen of the current engine run.
    bool completed = false;        // the engine's completion line (defragment run)
    bool finishedmarker = false;   // "FINISHED DEFRAG"
    bool enginefailed = false;     // an "ERROR," or "Error," line (defragment run)
    bool mapready = false;         // the map is drawn and its bash has ended
    bool started = false;          // Timer4 got past its tests: Start is used up
    qint32 moves = 0;              // extents the engine has moved and re-pointed

    // The controls, by their names.
    QGroupBox* GroupBox1[3] = {nullptr, nullptr, nullptr};
    gCanvas* Canvas1 = nullptr;
    gCanvas* Canvas2 = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    gCanvasButton* buttons[4] = {nullptr, nullptr, nullptr, nullptr};
    QLabel* Rollover[2] = {nullptr, nullptr};
    QLabel* caption[3] = {nullptr, nullptr, nullptr};
    QTimer Timer1;   // completion report (manual mode), 500 ms
    QTimer Timer3;   // fatal disk error, 500 ms
    QTimer Timer4;   // unmount and start of the defragment, 100 ms
    QTimer Timer5;   // progress and map refresh, every 2500 ms
    QTimer EndWait;  // ends a bash that lingers after the engine has ended
    QPointer<gPrivilegedShell> gAuthenticatedShell1;

    // The command lines of the three runs for the present thename and factor.
    QString HeaderLine() const;
    QString MapLine() const;
    QString DefragLine() const;

    // The lenient reading of comma-separated field n (1-based) of an engine
    // line, in 64 bits: the leading integer of the field, 0 when none.
    static qint64 Field(const QByteArray& line, int n);
    // A block number or count, which the engine prints as a signed 32-bit
    // number: a negative value is the unsigned number it stands for.
    static qint64 BlockField(const QByteArray& line, int n);
    // Blocks per map unit: the smallest n with n x 131072 >= total; 0 for a
    // total of 0 or less (no map can be drawn).
    static qint32 ZoomFactor(qint64 total);

    // The move text: kText_DefragProgress with the block count, the old and
    // the new start, each with the user's thousands separators.
    static QString ProgressText(qint64 blocks, qint64 from, qint64 to);

    // The window's own text: a defragment that ended without the engine's
    // completion (or a header or map that could not be read).
    static const QString& kText_DefragNotFinished();

    // What the window says when the engine stopped with a fatal line: a
    // refusal (the engine names what to do, and the volume is sound) is told
    // with the not-finished text, anything else with the fatal-error text;
    // the engine's own reason (reason, the fatal line's text after its tag)
    // follows either, where it gave one.
    static QString FatalMessage(const QByteArray& reason);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildForm();
    void Canvas1_Paint(QPainter& g);
    void Canvas2_Paint(QPainter& g);
    void buttons_Open(int index);
    void buttons_Action(int index);
    void ScrollBar1_ValueChanged();
    void gAuthenticatedShell1_ReadyToStart();
    void gAuthenticatedShell1_GotLine(const QByteArray& line);
    void gAuthenticatedShell1_Done();
    void Timer1_Action();
    void Timer3_Action();
    void Timer4_Action();
    void Timer5_Action();
    bool KeyDown(const QKeyEvent* event);
    // The close check: false when the close is refused (a run is under way,
    // which the request cancels) or must wait for the bash to end.
    bool CancelClose();

    // The engine dialogue.
    void HeaderEnded();
    void Preparation(const QByteArray& line);
    void AnswerPause();
    void FatalLine();
    void RunEnded();
    void MapEnded();
    void FinishFatal();
    void FinishClose();
    void MountAgain();

    // The allocation map (gDriveDefragmentWindow_Map.cpp).
    void AppendBitmapBytes(const QByteArray& line);
    void MapPicture();
    void MoveProgress(const QByteArray& line);
    void MoveRedraw(const QByteArray& line);
    void UpdateScrollRange();

    std::unique_ptr<gFormLayout> layout_;
    bool headerdone_ = false;    // the header run's end marker was handled
    bool unmounted_ = false;     // this window unmounted the volume
    bool mountTried_ = false;    // the mount window has run once
    bool closeRequested_ = false;
    bool closing_ = false;
    bool fatalHandled_ = false;
    QByteArray fatalReason_;     // the first fatal line's text after its tag
};
