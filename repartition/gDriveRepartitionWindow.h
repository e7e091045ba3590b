#pragma once
// The repartition window: reads, draws and edits the partition map of one
// whole disk. It never opens the disk: the map is read and written by the
// map tool of the disk's scheme (Tablewright for a GUID partition table,
// Mapwright for an Apple partition map), run as root in the window's
// privileged shell, and every edit is a chain of shell lines, map-tool
// commands and echoed markers that this window drives. Used as a function:
// construct, call Constructor(disk) (shows the window modally, returns when
// it has closed).
//
// How an edit chain is driven (for the Function_ methods in
// gDriveRepartitionWindow_<Edit>.cpp):
//
//   if (!Chain_Begin()) return;            // refuses while a chain runs or the
//                                          // map is not read; empties both queues
//   ... ask the dialogs; return at any point to abandon (nothing is queued yet)
//   if (!Chain_Unmount()) return;          // the unmount step; says "Unable to
//                                          // unmount." itself on failure
//   List_Commands << Chain_ToolLine(QStringLiteral("COMPLETED"));
//   List_PCommands << Chain_Delete(i) << Chain_Create(start, length, name, arg)
//                  << QStringLiteral("q 0 0 0 0");
//   Chain_Start();                         // the sheet, then the first bash
//
// - List_Commands: whole shell lines, one per authenticated bash, run head
//   first, each ending in gSudoKill. Build them with Chain_ToolLine (the map
//   tool, its marker echoed only when the tool wrote its map: " && echo M"),
//   Chain_ProgramLine (Extentor, Slabshift: marker after "; echo", since they
//   always exit 0 and report by their lines), Chain_UnmountLine. Every number
//   goes through Chain_Number (whole, floored, 64-bit digits); every device
//   name through Chain_DeviceName / Chain_VolumeName (refused when it is not
//   a system device name: the builders then return "" and Chain_Start drops
//   the chain).
// - List_PCommands: map-tool command lines, one per prompt, consumed by the
//   next map-tool run of the chain; end every run's commands with "q 0 0 0 0".
// - Markers (COMPLETED, REPAIR, READYFORSHRINK, READYFOREXPAND,
//   ADDPARTITIONCREATED, ADDPARTITIONMAPPED, ADDPARTITIONFORMATTED) count
//   only as whole lines, and only the one the running step's line echoes
//   (gChainMarkers.h, which lists each chain's steps); their follow-ups are in gDriveRepartitionWindow_Shell.cpp
//   (queued at once or from timer1..Timer6) and read Stored_Command,
//   Stored_Base, Stored_Volume, Created_*. The chain ends at timer1 / Timer6
//   (sheet closed, map read again).
// - Dropping: a "Mapsmith,Error," line, a failure line of Extentor or
//   Slabshift, a bash that ends without a marker, a refused password or a
//   follow-up that finds no entry all go through Chain_Drop(message): both
//   queues, Stored_Command and Stored_Base are emptied at once, nothing more
//   of the chain runs, and once the bash has ended the sheet closes, the
//   message is shown and the map is read again. An edit method may call
//   Chain_Drop itself after Chain_Start.

#include "repartition/PartitionProgressWindow.h"

#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QGroupBox;
class QLabel;
class gCanvas;
class gCanvasButton;
class gFormLayout;
class gMapRowCanvas;
class gPrivilegedShell;
namespace platform {
struct RecordedMove;
}

class gDriveRepartitionWindow : public QDialog {
    Q_OBJECT
public:
    explicit gDriveRepartitionWindow(QWidget* parent = nullptr);
    ~gDriveRepartitionWindow() override;

    // Reads the disk's scheme, block size and size, titles the window, starts
    // reading the map and shows the window modally; returns when it closed.
    void Constructor(const QString& disk);
    // Constructor without the modal run: false when the disk is refused (the
    // user has been told why) and the window is not to be shown.
    bool Open(const QString& disk);

    // ------------------------------------------------------------ properties
    qint32 Device_PartitionSelected = 0;
    QString Device_Name;
    QList<double> List_Base;     // start block of each entry, sorted ascending
    QList<qint32> List_Index;    // partition number (the M of diskNsM)
    QList<double> List_Length;   // length in blocks
    QStringList List_Type;       // partition type caption (TranslateToStandard)
    double Device_TotalBlocks = 0;
    qint32 Device_BlockSize = 0;
    QStringList List_Name;       // the name the map tool printed
    QStringList List_TypeString; // the type string the map tool printed, in step with the others
    QStringList List_Commands;   // shell queue, head first
    QString Device_Kind;         // "GUID_partition_scheme" / "Apple_partition_scheme"
    QStringList List_PCommands;  // map-tool queue, head first
    qint64 Created_Start = 0;    // start block of the entry being added
    qint64 Created_Length = 0;   // its length in blocks, as asked for
    std::optional<QFileInfo> Created_Icon;
    qint32 Created_Format = 0;   // 0 HFS, other MS-DOS
    QString Created_DevEntry;    // diskNsM of the new volume
    QString Stored_Command;      // a resize's held shell line
    double Stored_Base = 0;      // start block by which a grown entry is found
    qint32 oldcount = 0;         // mounted volumes seen by Timer5; 0 redraws
    QString Created_Name;
    QPointer<PartitionProgressWindow> myprogress;
    bool Flag_WarnedAboutWindows = false;
    QString Stored_Volume;       // diskNsM of the resized volume

    // ------------------------------------------------------------- controls
    QGroupBox* GroupBox1 = nullptr;  // the map column
    QGroupBox* GroupBox3 = nullptr;  // the right panel
    QGroupBox* GroupBox4 = nullptr;  // the button bar
    gMapRowCanvas* Canvas1[32] = {};
    gCanvas* Canvas2 = nullptr;      // the drive banner
    QLabel* Rollover[2] = {nullptr, nullptr};
    gCanvasButton* buttons[8] = {};  // no member 5
    QLabel* caption[8] = {};
    QPointer<gPrivilegedShell> gAuthenticatedShell1;
    QTimer timer1;  // COMPLETED: closes the sheet, reads the map again
    QTimer Timer2;  // ADDPARTITIONFORMATTED: the new volume's icon and name
    QTimer Timer3;  // READYFORSHRINK: the held map rewrite
    QTimer Timer4;  // Cannot Open: message, closes the window
    QTimer Timer5;  // repeating: redraws the rows when mounts change
    QTimer Timer6;  // REPAIR: repairs the resized volume, reads the map again
    QTimer TimerDrop;  // a dropped chain's end, once its bash has ended

    // ---------------------------------------------------------- map reading
    void Setup_Title();
    void Setup_GetPartitionMap();
    QString Setup_GetPartitionCommand() const;
    QString TranslateToStandard(const QString& type);
    QString TranslateFromStandard(const QString& caption) const;
    void Sort_Arrays();

    // --------------------------------------------------- display, selection
    void Setup_GraphicsPositions();
    QImage Setup_MakePict(int width, int height, int index);
    void Setup_SelectRow(int index);
    void Setup_NextPartition();
    void Setup_PrevPartition();
    // The row heights of the first 32 entries in a column of that height:
    // never below 2 pixels, never past the column.
    static QList<int> RowHeights(const QList<double>& lengths, double totalBlocks, int columnHeight);
    // The first entry that starts at that block, or -1.
    int FirstEntryAt(double start) const;
    // True when index names an entry (0 to the last index).
    bool ValidEntry(int index) const;

    // ---------------------------------------------------------------- edits
    void Function_DeletePartition();
    void Function_HidePartition();
    void Function_AddPartition();
    void Function_MovePartition();
    void Function_ResizePartition();
    void Function_ResetMap();
    // Whether the entry can be shifted up (into the free space before it) or
    // down: an entry the map tool can recreate with its type, next to free
    // space of more than 32 blocks.
    bool ShiftAllowed(int index, bool up) const;
    // Queues and starts the move of entry i to start (Slabshift, then the
    // map rewrite once its completion line has come).
    void Shift_Queue(int i, double start);
    // After a map read with no chain running: offers to finish a recorded
    // move whose entry the map still shows at its old place.
    void Shift_OfferFinish();
    // Whether the entry can be deleted: every entry but free space and the
    // map's own entry.
    bool Deletable(int index) const;
    // The caption the added entry must have: Apple HFS or MSDOS.
    QString CreatedCaption() const;
    // The blocks a GUID partition table needs after the last partition.
    qint64 GuidBackupBlocks() const;

    // ---------------------------------------------- resizing (see _Resize.cpp)
    // What each step of a resize chain is checked against before the next.
    struct ResizeChain {
        bool active = false;
        bool shrink = false;
        bool engine = false;       // the volume is HFS+: the engine runs
        double start = 0;          // the rewritten entry's start block
        double newBlocks = 0;      // its new length in device blocks
        qint64 sectors = 0;        // the engine's new size in 512-byte sectors
        bool engineDone = false;   // "Resize,0,<sectors>" has arrived
    };
    ResizeChain Resize_Chain;
    // Takes in an engine line of the running resize.
    void Resize_ReadLine(const QByteArray& body);
    // READYFORSHRINK: the engine said it shrank the volume to the size asked for.
    bool Resize_MayRewriteMap() const;
    // READYFOREXPAND: the entry found at the start has the new length.
    bool Resize_EntryMatches(int entry) const;
    // REPAIR: names the volume to repair (a shrink's entry found again at its
    // start); false when the chain was dropped instead.
    bool Resize_BeforeRepair();
    // Why a failure line stops the running resize, "" when none runs.
    QString Resize_FailureMessage(const QString& detail) const;

    // -------------------------------------------------------- progress sheet
    void Progress_Open();
    void Progress_Close();
    void Progress_Message(const QString& text);
    void Progress_Update(qint32 percent);

    // ---------------------------------------------------- chains (see above)
    bool Chain_Begin();
    bool Chain_Unmount();
    void Chain_Start();
    void Chain_Drop(const QString& message);
    QString Chain_ToolLine(const QString& marker) const;
    QString Chain_ProgramLine(const QString& program, const QString& arguments, const QString& marker) const;
    QString Chain_UnmountLine() const;
    QString Chain_Delete(int entry) const;
    // "C start length name type": the name as one word of the map tools
    // (Chain_NameWord).
    QString Chain_Create(double start, double length, const QString& name, const QString& typeArgument) const;
    // The first line of an entry's row: "/dev/" + its device name, and the
    // volume's name in parentheses where one is known ("/dev/disk2s3 (Backup)").
    QString Setup_RowDeviceText(int index) const;
    // A name as the map tools read one argument: a plain word as it is,
    // anything else quoted ("Demo HD" -> "\"Demo HD\"").
    static QString Chain_NameWord(const QString& name);
    // The entry's name as the map tool listed it, or otherwise when it has none.
    QString Chain_EntryName(int entry, const QString& otherwise) const;
    static QString Chain_Number(double value);
    // Device_Name + "s" + number, or "" when that is no device name.
    QString Chain_VolumeName(qint64 partitionNumber) const;
    // True while an edit chain runs (from Chain_Start to its end).
    bool ChainRunning() const { return chainRunning_; }
    // True when the last listing arrived whole and nothing has emptied it.
    bool MapRead() const { return mapRead_; }
    // Starts the next authenticated bash unless one runs (the one-bash rule):
    // a bash that still runs starts the next one from its Done.
    void StartBash();

    // ---------------------------------------------------- events, handlers
    void gAuthenticatedShell1_ReadyToStart();
    void gAuthenticatedShell1_GotLine(const QByteArray& line);
    void gAuthenticatedShell1_Done();
    void timer1_Action();
    void Timer2_Action();
    void Timer3_Action();
    void Timer4_Action();
    void Timer5_Action();
    void Timer6_Action();
    void buttons_Open(int index);
    void buttons_Action(int index);
    void Canvas1_MouseUp(int row, int x, int y);
    // The window's keys; false in every case (the key goes on).
    bool KeyDown(int key, const QString& text);
    // Closes the window unless a chain or its shell runs; then says why.
    void _FileClose_Action();
    // The close steps: the sheet, then the volumes mounted again.
    void CancelClose();
    // Why the window may not close now, or "" when it may.
    QString CloseRefusal() const;

    // ------------------------------------------------------------ seams
    // The other windows this one opens, as calls; tests replace them.
    struct Services {
        std::function<bool(const QString& disk, QWidget* parent)> unmount;  // success
        std::function<void(const QString& disk, QWidget* parent)> mount;
        // The verify and repair window in an automatic mode (1 verify, 2 repair).
        std::function<bool(const QString& volume, int mode, QWidget* parent)> check;
        // The shell each new window owns.
        std::function<gPrivilegedShell*(QObject* parent)> shell;
        // The defragment window in its automatic mode (success).
        std::function<bool(const QString& volume, QWidget* parent)> defragment;
    };
    static Services& services();

signals:
    // The window has closed (tests wait for it).
    void Closed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public slots:
    void reject() override;

private:
    void CreateControls();
    void HandleLine(const QByteArray& line);
    void HandleEntryLine(const QByteArray& line);
    bool HandleFailureLine(const QByteArray& line);
    void FollowUp_Expand();
    void FollowUp_AddCreated();
    void FollowUp_AddMapped();
    void BlockMoveProgress(const QByteArray& line);
    void FollowUp_ShiftMoved(const QByteArray& line);
    void Shift_ReadProgress(const QList<QByteArray>& fields);
    bool Shift_Recorded(qint64 count, qint64 source, qint64 destination, bool* finished) const;
    QString Shift_StoppedMessage() const;
    int Shift_EntryOf(const platform::RecordedMove& move) const;
    void Shift_MapRead();
    void Shift_BeforeClose();
    void TimerDrop_Action();
    void ArmTimer(QTimer& timer);
    void FinishClose();
    void EmptyLists();
    // Shows what the map tools noted since the last time, once.
    void ShowToolNotes();
    QString UnableToReadMapText() const;

    gFormLayout* layout_ = nullptr;
    // Chain state of this window beyond the named properties.
    bool chainRunning_ = false;
    bool chainDropped_ = false;      // dropped; its end waits for the bash
    QString dropMessage_;
    bool mapRead_ = false;
    bool mapReading_ = false;        // a read's bash has not ended yet
    bool readAfterChain_ = false;    // the read follows a chain (the disk may have changed)
    QStringList toolNotes_;          // "Mapsmith,Note," lines not yet shown
    bool addFormatQueued_ = false;   // an add's format step is queued or running
    bool bashRunning_ = false;       // a bash of the window runs (Initialise to Done)
    bool bashReady_ = false;         // the running bash passed its handshake
    bool bashMarker_ = false;        // a marker was handled in the running bash
    QByteArray bashExpects_;         // the marker the running bash's line echoes ("" none)
    bool bashMapTool_ = false;       // the running bash runs the map tool
    bool bashToolSpoke_ = false;     // the running bash printed a map-tool line
    bool bashQuitSent_ = false;      // the running map tool was sent its "q"
    bool bashPrompted_ = false;      // the running bash printed a map-tool prompt
    bool quitTool_ = false;          // the tool refused a command: its run ends at "q"
    bool listingOpen_ = false;       // a Start line came, its Finished not yet
    bool listingBad_ = false;        // an entry line of this listing did not parse
    bool cannotOpen_ = false;        // the map tool could not open the disk
    QString kindBeforeRebuild_;      // a rebuild's old scheme, until its chain ends well
    bool closeApproved_ = false;
    bool closeWhenIdle_ = false;
    bool handlingLine_ = false;
    bool doneDeferred_ = false;
    // A shift whose map rewrite waits for Slabshift's completion line: the
    // whole count and the direction (MoveLeft for up).
    bool shiftHeld_ = false;
    qint64 shiftCount_ = 0;
    bool shiftLeft_ = false;
    qint64 shiftSource_ = 0;
    qint64 shiftDestination_ = 0;
    bool shiftMoved_ = false;        // a progress line told of a chunk written
    QStringList shiftDeclined_;      // recorded moves the user chose not to finish now
    QList<QByteArray> deferredLines_;
};
