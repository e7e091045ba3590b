// The defragment window's form and its dialogue with the engine. The map
// picture and the move progress are in gDriveDefragmentWindow_Map.cpp.
#include "defrag/gDriveDefragmentWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "shell/ShellSupport.h"
#include "shell/gAuthenticatedShell.h"
#include "shell/gPrivilegedShell.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountWindow.h"
#include "shell/mount/gDriveUnmountWindow.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gCanvas.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gFonts.h"
#include "windowkit/gFormLayout.h"
#include "windowkit/gResources.h"
#include "windowkit/gSound.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>

namespace S = gOstrelleLanguageStrings;

namespace {

// BuildForm's rectangles are written in pixels for this form size. The width is also the window's
// fixed width; the height is just the starting one.
constexpr QSize kDesignSize(400, 525);
// How long a bash may linger after the engine's end marker before it is ended.
constexpr int kEndWaitMs = 5000;

// With lines set, long text wraps inside the label's rectangle. The heading and the blurb use
// this; the three button captions stay on one line.
QLabel* MakeLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& colour, bool lines)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    label->setWordWrap(lines);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

bool Has(const QByteArray& line, const char* tag)
{
    return gPrivilegedShell::CheckLine(line, QByteArray(tag));
}

} // namespace

// The lookup runs at the first call and its result is kept, so the returned reference stays valid
// for the rest of the program.
const QString& gDriveDefragmentWindow::kText_DefragNotFinished()
{
    static const QString text = Korvane_LocalisedLookup(
        QStringLiteral("gDriveDefragmentWindow.kText_DefragNotFinished"),
        QStringLiteral("The defragment did not finish, so the volume is not ready to be resized. Nothing was moved "
                       "after the point where it stopped. Verify the volume before you try again."));
    return text;
}

QString gDriveDefragmentWindow::FatalMessage(const QByteArray& reason)
{
    // The engine's text as one short paragraph: nothing in it can break the
    // message's lines.
    QString said;
    // The cut at 400 bytes comes before decoding and bounds the dialog's text however long the
    // engine's line is. Line breaks, tabs and other unprintable characters turn into spaces here,
    // which simplified() then folds into single ones.
    for (const QChar c : QString::fromUtf8(reason.left(400)))
        said += (c.isPrint() || c == u' ') ? c : QChar(u' ');
    said = said.simplified();
    // The engine's refusals (a volume with no room for a safe move) end by
    // telling the user what to do; nothing on the volume is wrong then.
    const bool refusal = said.contains(QLatin1String("try again"), Qt::CaseInsensitive);
    QString message = refusal ? kText_DefragNotFinished() : S::kText_FatalDiskError();
    // Without a reason from the engine, the message is the standard text alone.
    if (!said.isEmpty())
        message += QStringLiteral("\r\r") + said;
    return message;
}

gDriveDefragmentWindow::gDriveDefragmentWindow(QWidget* parent)
    : QDialog(parent), layout_(std::make_unique<gFormLayout>(kDesignSize))
{
    BuildForm();
}

gDriveDefragmentWindow::~gDriveDefragmentWindow()
{
    // The shell was given this window as parent and may outlive the window's own members during
    // destruction. Cutting its signals first keeps a late Done or GotLine from reaching a
    // half-destroyed window. The pointer is a QPointer, so it reads null if the shell has already
    // been deleted.
    if (gAuthenticatedShell1)
        gAuthenticatedShell1->disconnect(this);
}

void gDriveDefragmentWindow::BuildForm()
{
    setWindowTitle(S::kCaption_Defragment());
    setObjectName(QStringLiteral("gDriveDefragmentWindow"));
    setModal(true);
    setWindowFlags((windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
                   & ~Qt::WindowContextHelpButtonHint);
    setMinimumSize(kDesignSize.width(), kMinimumHeight);
    // Equal minimum and maximum widths leave just the height to the user, from kMinimumHeight up.
    setMaximumSize(kDesignSize.width(), 32000);

    using E = gFormLayout;
    const QRect boxes[3] = {{0, 0, 400, 130}, {0, 135, 400, 285}, {0, 425, 400, 100}};
    const int boxEdges[3] = {E::Left | E::Top | E::Right, E::AllEdges, E::Left | E::Right | E::Bottom};
    for (int i : {2, 0, 1}) {
        GroupBox1[i] = new QGroupBox(this);
        layout_->Add(GroupBox1[i], boxes[i], boxEdges[i]);
    }

    Canvas1 = new gCanvas(this);
    Canvas1->setObjectName(QStringLiteral("Canvas1"));
    Canvas1->PaintHandler = [this](QPainter& g) { Canvas1_Paint(g); };
    layout_->Add(Canvas1, QRect(10, 15, 250, 100), E::Left | E::Top | E::Right);

    // Index 0 is Start, 1 Close, 2 Help and 3 the large picture that also starts. buttons_Open and
    // buttons_Action rely on the same numbering.
    const QRect buttonRects[4] = {{316, 437, 48, 48}, {196, 437, 48, 48}, {36, 437, 48, 48}, {262, 1, 128, 128}};
    const int buttonEdges[4] = {E::Right | E::Bottom, E::Right | E::Bottom, E::Left | E::Bottom, E::Top | E::Right};
    for (int i = 0; i < 4; ++i) {
        buttons[i] = new gCanvasButton(this);
        buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
        layout_->Add(buttons[i], buttonRects[i], buttonEdges[i]);
    }
    gJobWindow::Connect(this, buttons, 4, [this](int i) { buttons_Action(i); });

    ScrollBar1 = new QScrollBar(Qt::Vertical, this);
    ScrollBar1->setRange(0, 100);
    ScrollBar1->setValue(0);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(20);
    // Without tracking, dragging the slider reports its value when it is released, not at each
    // step, so the map is not redrawn all through a drag.
    ScrollBar1->setTracking(false);
    layout_->Add(ScrollBar1, QRect(374, 145, 16, 180), E::AllEdges);
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1_ValueChanged(); });

    Canvas2 = new gCanvas(this);
    Canvas2->setObjectName(QStringLiteral("Canvas2"));
    Canvas2->PaintHandler = [this](QPainter& g) { Canvas2_Paint(g); };
    layout_->Add(Canvas2, QRect(10, 145, 364, 180), E::AllEdges);

    // If a factory is set, it supplies the shell instead of the ordinary one. Its signals are
    // connected before Constructor can call Initialise, so no early line is missed.
    gAuthenticatedShell1 = Factory() ? Factory()(this) : new gAuthenticatedShell(this);
    connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
            &gDriveDefragmentWindow::gAuthenticatedShell1_ReadyToStart);
    connect(gAuthenticatedShell1, &gPrivilegedShell::GotLine, this,
            &gDriveDefragmentWindow::gAuthenticatedShell1_GotLine);
    connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, &gDriveDefragmentWindow::gAuthenticatedShell1_Done);

    ProgressBar1 = new QProgressBar(this);
    // A range of 0 to 0 makes the bar show a busy animation. The handlers go back to this range
    // when the length of the work is unknown and to 0 to 100 when there is a percentage.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    layout_->Add(ProgressBar1, QRect(10, 335, 380, 12), E::Left | E::Right | E::Bottom);

    const QColor grey(51, 51, 51);
    QFont heading = gFonts::SmallSystem();
    heading.setBold(true);
    heading.setUnderline(true);
    Rollover[0] = MakeLabel(this, S::kCaption_Defragment(), heading, grey, true);
    layout_->Add(Rollover[0], QRect(20, 355, 360, 20), E::Left | E::Right | E::Bottom);
    Rollover[1] = MakeLabel(this, S::kText_VolumeDefragmentWindowBlurb(), gFonts::SmallSystem(), grey, true);
    layout_->Add(Rollover[1], QRect(20, 375, 360, 40), E::Left | E::Right | E::Bottom);

    // Each caption is centred under its button: Start's button spans 316 to 364 with its middle at
    // 340, and its caption runs from 280 to 400 with the same middle.
    const QRect captionRects[3] = {{280, 490, 120, 20}, {160, 490, 120, 20}, {0, 490, 120, 20}};
    const int captionEdges[3] = {E::Right | E::Bottom, E::Right | E::Bottom, E::Left | E::Bottom};
    const QString titles[3] = {S::kCaption_Start(), S::kCaption_Close(), S::kCaption_ShowHelp()};
    for (int i : {2, 1, 0}) {
        caption[i] = MakeLabel(this, titles[i], gFonts::SmallSystem(), Qt::black, false);
        layout_->Add(caption[i], captionRects[i], captionEdges[i]);
    }
    // The frames go behind the controls that lie inside them; otherwise they could cover these and
    // take their mouse clicks.
    for (QGroupBox* box : GroupBox1)
        box->lower();

    Timer1.setSingleShot(true);
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &gDriveDefragmentWindow::Timer1_Action);
    Timer3.setSingleShot(true);
    Timer3.setInterval(500);
    connect(&Timer3, &QTimer::timeout, this, &gDriveDefragmentWindow::Timer3_Action);
    Timer4.setSingleShot(true);
    Timer4.setInterval(100);
    connect(&Timer4, &QTimer::timeout, this, &gDriveDefragmentWindow::Timer4_Action);
    // This timer repeats and runs from the beginning, so it also serves the preparation progress.
    // The single-shot timers are armed later by the events they belong to.
    Timer5.setInterval(2500);
    connect(&Timer5, &QTimer::timeout, this, &gDriveDefragmentWindow::Timer5_Action);
    Timer5.start();
    EndWait.setSingleShot(true);
    EndWait.setInterval(kEndWaitMs);
    connect(&EndWait, &QTimer::timeout, this, [this] {
        // The engine has ended (its marker came): ending the bash is safe.
        if (gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning())
            gAuthenticatedShell1->KillYourself();
    });

    // This hands over caption[] and Rollover[1], so it has to come after the labels have been
    // made.
    for (int i = 0; i < 4; ++i)
        buttons_Open(i);

    // File > Close is a close like the others (refused while the engine runs).
    gJobWindow::BindFileClose(this, [this] { close(); });

    // A hidden widget receives its resize event when it is shown, so the layout is applied by hand
    // here to place the controls at once.
    resize(kDesignSize);
    layout_->Apply(this);
}

// ------------------------------------------------------------ command lines

QString gDriveDefragmentWindow::HeaderLine() const
{
    // The "r" before the name selects the raw device. Because of the ";", the echo runs even when
    // the engine fails, so HEADERDONE means that the run ended, not that it worked; HeaderEnded
    // judges that from the numbers read.
    return gSudo + gCLIRoot + QStringLiteral("Extentor /dev/r") + thename + QStringLiteral(" 2 ; echo HEADERDONE");
}

QString gDriveDefragmentWindow::MapLine() const
{
    // The closing exit matters: it ends the bash, which raises Done, and Done is what leads to
    // MapEnded and enables Start.
    return gSudo + gCLIRoot + QStringLiteral("Extentor /dev/r") + thename + QStringLiteral(" 3 ") +
           QString::number(factor) + QStringLiteral(" ; echo GOTBITMAP ; sudo -k ; exit");
}

// The end marker is echoed whatever the engine's outcome, so it cannot stand for success by
// itself; the engine's completion line is needed too.
QString gDriveDefragmentWindow::DefragLine() const
{
    return gSudo + gCLIRoot + QStringLiteral("Extentor /dev/r") + thename + QStringLiteral(" 9 ; echo FINISHED DEFRAG") +
           gSudoKill;
}

// ------------------------------------------------------------------ numbers

qint64 gDriveDefragmentWindow::Field(const QByteArray& line, int n)
{
    // An n outside the line's fields gives 0, the same as a field without digits, so callers
    // cannot tell a missing value from a real zero.
    if (n < 1)
        return 0;
    const QList<QByteArray> fields = line.split(',');
    if (n > fields.size())
        return 0;
    const QByteArray field = fields.at(n - 1);
    qsizetype i = 0;
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // not a digit: " -12 blocks" gives -12.
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' || field[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    qint64 value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        // Stops before the next digit could overflow. Up to this bound, value * 10 + 9 still fits
        // in 64 bits; beyond it, the digits read so far are returned.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;
        value = value * 10 + (field[i] - '0');
    }
    return negative ? -value : value;
}

qint64 gDriveDefragmentWindow::BlockField(const QByteArray& line, int n)
{
    const qint64 value = Field(line, n);
    // Adding 2^32 undoes the signed printing: -1 becomes 4294967295 and -2147483648 becomes
    // 2147483648. A value below that range cannot be such a number and yields 0.
    if (value < 0 && value >= -(qint64(1) << 31))
        return value + (qint64(1) << 32);
    return value < 0 ? 0 : value;
}

qint32 gDriveDefragmentWindow::ZoomFactor(qint64 total)
{
    if (total <= 0)
        return 0;
    // Division rounded up: 131072 blocks give 1, 131073 give 2. The largest 32-bit count,
    // 4294967295, gives 32768, so the result fits the return type.
    return static_cast<qint32>((total + 131071) / 131072);
}

// ------------------------------------------------------------- the calls

void gDriveDefragmentWindow::Constructor(const QString& volume, bool isAutomatic)
{
    try {
        automatic = isAutomatic;
        bitmapstring.clear();
        success = false;
        // The name is put unquoted into command lines that run with gSudo, so it is tested before
        // the shell is started. After a refusal exec() is not reached and no window appears.
        if (!gDriveMountCommands::IsDeviceName(volume) || gDriveMountCommands::IsWholeDisk(volume)) {
            // Only a volume's own device name ever reaches a command line.
            Application_Log(QStringLiteral("Defragment refused: not a volume's device name"));
            return;
        }
        thename = volume;
        // The line is parked here and typed by the ReadyToStart handler once the shell reports
        // that it can take input.
        commands = HeaderLine();
        gAuthenticatedShell1->Initialise();
        // Blocks until FinishClose calls done(). Signals from the shell are handled in this modal
        // loop, and the result fields are final when it returns.
        exec();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveDefragmentWindow::start()
{
    try {
        if (!mapready || started || executing || Timer4.isActive())
            return;  // a second click before the timer fires changes nothing
        // The unmount dialog then runs from the timer's own event, not inside the click, the key
        // press or the shell's Done handler that called start().
        Timer4.start();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveDefragmentWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Shown(this);
}

// ------------------------------------------------------------------ buttons

void gDriveDefragmentWindow::buttons_Open(int index)
{
    try {
        // Start (0 and 3) is offered only once the map has been read.
        namespace J = gJobWindow;
        switch (index) {
        case 0:
            J::Open(buttons[0], J::Go(S::kCaption_Start(), S::kText_ButtonStart()), caption[0], Rollover[1], false);
            break;
        case 1:
            J::Open(buttons[1], J::Close(S::kCaption_Close(), S::kText_ButtonCancel()), caption[1], Rollover[1], true);
            break;
        case 2: J::Open(buttons[2], J::Help(), caption[2], Rollover[1], true); break;
        case 3:
            J::Open(buttons[3], {icondefrag(), icondefragmask(), S::kCaption_Start(), S::kText_VolumeDefragment()}, nullptr,
                    Rollover[1], false);
            break;
        default: break;
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("gDSW/B/A"));
    }
}

void gDriveDefragmentWindow::buttons_Action(int index)
{
    try {
        switch (index) {
        case 0:
        case 3:
            // A disabled Start is ignored here, and start() tests the state again for itself.
            if (buttons[index]->flag_enabled)
                start();
            break;
        case 1:
            close();
            break;
        case 2:
            FS_ShowHelp(myurl);
            break;
        default:
            break;
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("gDSW/B/A"));
    }
}

// --------------------------------------------------------------------- keys

void gDriveDefragmentWindow::keyPressEvent(QKeyEvent* event)
{
    try {
        if (KeyDown(event)) {
            event->accept();
            return;
        }
    } catch (...) {
        Global_DoNothing();
    }
    QDialog::keyPressEvent(event);
}

bool gDriveDefragmentWindow::KeyDown(const QKeyEvent* event)
{
    const int key = event->key();
    // Enter is consumed even while Start is disabled; passed on, it would let QDialog press a
    // default button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (buttons[0]->flag_enabled)
            start();
        return true;
    }
    if (key == Qt::Key_Escape) {
        close();
        return true;
    }
    // Compares the typed text, not the key code, because the key that gives "?" differs between
    // keyboard layouts.
    if (event->text() == QLatin1String("?")) {
        FS_ShowHelp(myurl);
        return true;
    }
    return false;
}

// ----------------------------------------------------------------- closing

void gDriveDefragmentWindow::closeEvent(QCloseEvent* event)
{
    // The event itself never closes the window. Closing goes through FinishClose, which ends
    // exec() with done(), so no route skips CancelClose.
    event->ignore();
    if (CancelClose())
        FinishClose();
}

void gDriveDefragmentWindow::reject()
{
    // QDialog's own ways of dismissing a dialog end up here and pass the same check as the close
    // button.
    if (CancelClose())
        FinishClose();
}

bool gDriveDefragmentWindow::CancelClose()
{
    try {
        // FinishClose may be showing the mount window at this moment, so a further close request
        // is turned down.
        if (closing_)
            return false;
        if (executing) {
            // The engine is not interrupted: the next pause is answered "1",
            // it stops moving, writes its bitmap and ends.
            ProgressBar1->setRange(0, 0);
            cancelled = true;
            Rollover[0]->setText(S::kCaption_Cancelling());
            return false;
        }
        if (gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning()) {
            // Only a reading run can be under way here; the window closes
            // once its bash has ended (Done).
            closeRequested_ = true;
            gAuthenticatedShell1->Cancel();
            return false;
        }
        return true;
    } catch (...) {
        Application_BetaError(QStringLiteral("DSW/E/C"));
        // If the check itself throws, a running engine still keeps the window open.
        return !executing;
    }
}

void gDriveDefragmentWindow::FinishClose()
{
    if (closing_)
        return;
    // Set before anything else, because MountAgain can run a modal window below and the handlers
    // that fire meanwhile must see that the close has begun.
    closing_ = true;
    Timer1.stop();
    Timer3.stop();
    Timer4.stop();
    Timer5.stop();
    EndWait.stop();
    // In automatic mode the volume stays unmounted and is left to the caller.
    if (!automatic)
        MountAgain();
    // The dialog code is Rejected even after a completed defragment, so callers must read success
    // and not the return value of exec().
    QDialog::done(QDialog::Rejected);
}

// The volume comes back only when this window unmounted it and the engine
// left it consistent: never after a fatal error or a failed run.
void gDriveDefragmentWindow::MountAgain()
{
    if (!unmounted_ || mountTried_ || fataldiskerror || !finishedmarker || enginefailed)
        return;
    // If the volume can already be found, there is nothing to mount.
    if (gDrive_FindVolume(thename))
        return;
    // Both Timer1_Action and FinishClose come here. Setting the flag before the window runs keeps
    // the second of them from mounting again.
    mountTried_ = true;
    gDriveMountWindow window(this);
    window.Constructor(thename);
}

// ------------------------------------------------------------------- shell

void gDriveDefragmentWindow::gAuthenticatedShell1_ReadyToStart()
{
    try {
        // Clearing the parked line after writing makes sure it is typed once; a later ready signal
        // then types nothing. During a close nothing more is started.
        if (!commands.isEmpty() && !closing_) {
            gAuthenticatedShell1->WriteLine(commands);
            commands.clear();
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("DDW/AS1/RTS"));
    }
}

void gDriveDefragmentWindow::gAuthenticatedShell1_GotLine(const QByteArray& line)
{
    try {
        // The first matching tag decides, so the order of the tests counts. The tag takes up
        // fields 1 and 2, which puts the number in field 3: "VDB,totalBlocks,-294967296" is read
        // as 4000000000.
        if (Has(line, "VDB,totalBlocks")) {
            totalblocks = BlockField(line, 3);
        } else if (Has(line, "PROGRESS,Processing the extents btree") ||
                   Has(line, "PROGRESS,Processing the catalog btree")) {
            Preparation(line);
        } else if (Has(line, "FATALDISKERROR:")) {
            // The first fatal line's reason is kept, and later ones do not replace it. The sizeof
            // counts the terminating null, hence the minus 1.
            if (!fataldiskerror) {
                const qsizetype tag = line.indexOf("FATALDISKERROR:");
                fatalReason_ = line.mid(tag + qsizetype(sizeof("FATALDISKERROR:") - 1)).trimmed();
            }
            FatalLine();
        } else if (Has(line, "VDB,freeBlocks")) {
            freeblocks = BlockField(line, 3);
            // Uses the total read from an earlier line. If that has not arrived, the factor is 0
            // and HeaderEnded does not ask for a map.
            factor = ZoomFactor(totalblocks);
            ProgressBar1->setVisible(true);
            ProgressBar1->setRange(0, 0);
            ProgressBar1->setValue(0);
        } else if (Has(line, "Extentor,GetBitMap,firstunusedblock")) {
            // This tag has three parts of its own, so the block number is field 4.
            cutoff = BlockField(line, 4);
        } else if (Has(line, "Bitmap,Content,")) {
            AppendBitmapBytes(line);
        } else if (Has(line, "PAUSE")) {
            AnswerPause();
        } else if (Has(line, "FINISHED DEFRAG")) {
            if (executing) {
                // Outside a defragment run the marker is ignored. The bash should now exit by
                // itself; EndWait ends it if it lingers, so that Done still comes.
                finishedmarker = true;
                EndWait.start();
            }
        } else if (Has(line, "GOTBITMAP")) {
            if (!started && !fataldiskerror)
                MapPicture();
        } else if (Has(line, "PROGRESS,DefragToStart,")) {
            MoveProgress(line);
        } else if (Has(line, "Progress,UpdateExtent,")) {
            MoveRedraw(line);
        } else if (Has(line, "DATA,DefragToStart,Completed")) {
            // Records the engine's claim only. Done combines it with the other flags when the bash
            // has ended.
            if (executing)
                completed = true;
        } else if (Has(line, "HEADERDONE")) {
            HeaderEnded();
        } else if (Has(line, "ERROR,") || Has(line, "Error,")) {
            // An error line does not stop the run or answer its pauses with "1"; it makes the
            // outcome a failure, whatever completion line follows.
            if (executing)
                enginefailed = true;
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("SW/M/PD"));
    }
}

void gDriveDefragmentWindow::HeaderEnded()
{
    // A repeated marker must not type the map line twice, nor may one that comes after Start has
    // been used.
    if (headerdone_ || started)
        return;
    headerdone_ = true;
    // After a fatal line neither this branch nor the cancel below acts; Timer3, armed by
    // FatalLine, deals with the shell.
    if (!fataldiskerror && totalblocks > 0 && factor > 0 && gAuthenticatedShell1->IsRunning()) {
        commands.clear();
        // Written directly, since the header's bash is still open and no new ready signal is
        // awaited.
        gAuthenticatedShell1->WriteLine(MapLine());
        return;
    }
    // No usable header: no map, no defragment. The bash is ended; its Done
    // tells the user (or closes an automatic window).
    if (!fataldiskerror)
        gAuthenticatedShell1->Cancel();
}

void gDriveDefragmentWindow::Preparation(const QByteArray& line)
{
    ProgressBar1->setRange(0, 100);
    const qint64 read = Field(line, 3), records = Field(line, 4);
    // The percentage is parked for Timer5, which moves the bar: 250 of 1000 records gives 25. A
    // record total of 0 is skipped to avoid a division by zero, and more records read than
    // expected stay at 100.
    if (records > 0 && read >= 0)
        progressvalue = static_cast<qint32>(std::min<qint64>(read * 100 / records, 100));
    if (Rollover[0]->text() != S::kCaption_Preparing())
        Rollover[0]->setText(S::kCaption_Preparing());
}

void gDriveDefragmentWindow::AnswerPause()
{
    // Outside the defragment run nothing is typed, since an answer could reach the bash as a
    // command.
    if (!executing)
        return;
    gAuthenticatedShell1->WriteLine(cancelled ? QStringLiteral("1") : QStringLiteral("0"));
}

void gDriveDefragmentWindow::FatalLine()
{
    fataldiskerror = true;
    success = false;
    if (executing) {
        // Stop at the next pause; the engine is never killed while it may be
        // moving blocks.
        cancelled = true;
        ProgressBar1->setRange(0, 0);
        Rollover[0]->setText(S::kCaption_Cancelling());
    }
    // A further fatal line restarts the timer, so the 500 ms count from the latest one. If the
    // bash ends first, Done handles the error and FinishFatal stops the timer.
    Timer3.start();
}

void gDriveDefragmentWindow::Timer3_Action()
{
    try {
        cancelled = true;
        success = false;
        if (executing)
            return;  // the run's end (Done) finishes it
        if (gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning()) {
            // A reading run (header or map): ending it changes nothing.
            gAuthenticatedShell1->KillYourself();
            if (gAuthenticatedShell1->IsRunning())
                return;  // Done finishes it
        }
        // If ending the shell has already led through Done to FinishFatal, fatalHandled_ turns
        // this second call into nothing.
        FinishFatal();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveDefragmentWindow::FinishFatal()
{
    if (fatalHandled_ || closing_)
        return;
    // Set before the dialog opens, so that Done or Timer3 arriving while it is up cannot show a
    // second one.
    fatalHandled_ = true;
    Timer3.stop();
    cancelled = true;
    success = false;
    executing = false;
    Global_Dialog(gBrandingGeneric::gStopButton(), gBrandingGeneric::gStopButtonMask(), FatalMessage(fatalReason_),
                  false, myurl, this);
    if (!closing_ && !(gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning()))
        FinishClose();
    else
        closeRequested_ = true;
}

void gDriveDefragmentWindow::gAuthenticatedShell1_Done()
{
    try {
        // Once FinishClose has begun, the end of the bash no longer matters.
        if (closing_)
            return;
        EndWait.stop();
        if (executing) {
            // The defragment bash has ended, with or without the engine's end.
            executing = false;
            // Each condition covers a different failure: the marker alone follows even a failed
            // engine, and the completion line alone does not rule out a cancel or an error line.
            // This must be settled before RunEnded, which may close an automatic window at once.
            success = finishedmarker && completed && !cancelled && !enginefailed && !fataldiskerror;
            if (fataldiskerror) {
                FinishFatal();
                return;
            }
            RunEnded();
            return;
        }
        if (fataldiskerror) {
            FinishFatal();
            return;
        }
        // Tested before MapEnded, so that a reading run the user has cancelled closes the window
        // and is not reported as an unreadable map.
        if (closeRequested_) {
            FinishClose();
            return;
        }
        if (!started)
            MapEnded();
    } catch (...) {
        Application_BetaError(QStringLiteral("DDW/AS1/D"));
    }
}

void gDriveDefragmentWindow::MapEnded()
{
    if (mapready)
        return;
    // A picture exists only if the map run delivered one, so this tells a good run from one that
    // failed or broke off. Start is enabled here and not at GOTBITMAP because the shell must be
    // idle before it can be initialised again.
    if (!bitmap.isNull()) {
        mapready = true;
        if (automatic) {
            start();
        } else {
            buttons[0]->Disable(false);
            buttons[3]->Disable(false);
        }
        return;
    }
    // The header or the map could not be read: nothing was changed.
    ProgressBar1->setRange(0, 100);
    // A manual window stays open with the text below; Start remains disabled, leaving Close and
    // Help.
    ProgressBar1->setValue(0);
    Rollover[1]->setText(kText_DefragNotFinished());
    if (automatic)
        FinishClose();
}

void gDriveDefragmentWindow::RunEnded()
{
    Canvas2->update();
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    // Done has already set success, so the caller can read it as soon as the window closes.
    if (automatic) {
        FinishClose();
        return;
    }
    Timer1.start();
}

void gDriveDefragmentWindow::Timer1_Action()
{
    try {
        const bool clean = finishedmarker && !enginefailed && !fataldiskerror;
        // A cancelled run can pass this test too: an engine that stopped at a pause and then ended
        // leaves a volume that may be mounted. Mounting comes before the report, so the volume is
        // back when the user reads it.
        if (clean)
            MountAgain();
        if (success) {
            if (gSound* gong = EndGong())
                gong->Play();
            // Success and failure each get a dialog. A cancelled run gets none, since the user
            // asked for it.
            Global_Dialog(buttonicon(), buttoniconmask(), S::kCaption_Completed(), false, myurl, this);
        } else if (!cancelled) {
            Rollover[1]->setText(kText_DefragNotFinished());
            Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                          kText_DefragNotFinished(), false, myurl, this);
        }
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveDefragmentWindow::Timer4_Action()
{
    try {
        // Tested again because the state may have changed in the 100 ms since start().
        if (executing || started || !mapready || closing_)
            return;
        if (gAuthenticatedShell1->IsRunning())
            return;  // cannot happen: the map's bash has ended before Start
        // Set before the unmount is tried, so a failed unmount also uses up Start; another attempt
        // needs a new window.
        started = true;
        fataldiskerror = false;
        ProgressBar1->setRange(0, 0);
        Rollover[0]->setText(S::kCaption_Defragment());
        Rollover[1]->setText(QString());
        buttons[0]->Disable(true);
        buttons[3]->Disable(true);
        gDriveUnmountWindow unmount(this);
        unmount.Constructor(thename);
        // executing is still false while the unmount window runs, so a close request can go
        // through in the meantime. The engine must not be started after that.
        if (closing_)
            return;
        if (unmount.success) {
            unmounted_ = true;
            // The flags of the new run are in place before the shell starts, so that its pauses
            // are answered and its Done is taken as the end of the defragment.
            executing = true;
            completed = false;
            finishedmarker = false;
            enginefailed = false;
            commands = DefragLine();
            // The same shell object is started again with a new bash, which types the parked line
            // when it is ready.
            gAuthenticatedShell1->Initialise();
            return;
        }
        Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                      S::kText_UnableToUnmount(), false, myurl, this);
        // An automatic window closes with success still false, so its caller does not go on.
        if (automatic)
            FinishClose();
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/PB2/A"));
    }
}

void gDriveDefragmentWindow::Timer5_Action()
{
    try {
        // Zero means nothing new since the last tick. Engine lines may come quickly, but the bar,
        // the text and the map are refreshed at most once per interval.
        if (progressvalue > 0) {
            ProgressBar1->setValue(progressvalue);
            progressvalue = 0;
        }
        if (!progressmessage.isEmpty()) {
            Rollover[1]->setText(progressmessage);
            progressmessage.clear();
            // The map is redrawn together with a new move text, not for each engine line.
            Canvas2->update();
        }
    } catch (...) {
        Global_DoNothing();
    }
}

// --------------------------------------------------------- resize, banner

void gDriveDefragmentWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layout_->Apply(this);
    // Comes after the layout has been applied, so the range is worked out with the controls at
    // their new sizes.
    UpdateScrollRange();
    if (Canvas2)
        Canvas2->update();
}

void gDriveDefragmentWindow::Canvas1_Paint(QPainter& g)
{
    try {
        // The drive record is looked up afresh at each paint and not kept, so nothing stale is
        // drawn; when none is found, the banner stays empty.
        if (const gDriveTypeValueClassRef record = gDrive_GetDriveRecord(thename))
            record->DrawData(g);
    } catch (...) {
        Application_BetaError(QStringLiteral("DDW/C1/P"));
    }
}
