/*
 * Runs the modal window that checks, repairs or rebuilds a volume and switches its journal,
 * through one shell that both uses share. Constructor() fills in the volume and stays in the modal
 * loop until the window closes; a run is begun by arming Timer3, whether by a button, a key or an
 * automatic mode. The executing flag keeps a journal switch from starting during a job. Each way
 * of closing goes through RequestClose(), which stops the timers and the shell, and FinishClose()
 * ends the dialog only after the wait for the shell.
 */
#include "repair/gDriveCheckWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "repair/gDriveCheckLanguageStrings.h"
#include "repair/gDriveCheckOutput.h"
#include "repair/gFsckMessageTable.h"
#include "shell/gAuthenticatedShell.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountShells.h"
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

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace S = gOstrelleLanguageStrings;
namespace C = gDriveCheckLanguageStrings;
using Kind = gDriveCheckOutput::Kind;

namespace {

// The rectangles given to layout_ are measured in a form of this size, so changing it means
// revising them too.
constexpr QSize kDesignSize(400, 570);

// Makes a centred label owned by parent. Plain text format shows a caption with angle brackets or
// ampersand codes as written, where the default would guess at rich text.
QLabel* MakeLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& colour)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

// The function static is looked up at the first call and lives until the program ends, so the
// returned reference stays valid. A language changed later in the run does not reach it. The other
// text accessors here work the same way.
const QString& gDriveCheckWindow::kText_EngineVerifyDidNotRun()
{
    static const QString text = Korvane_LocalisedLookup(
        QStringLiteral("gDriveCheckWindow.kText_EngineVerifyDidNotRun"),
        QStringLiteral("The volume could not be verified: the volume engine's check did not run to its end."));
    return text;
}

const QString& gDriveCheckWindow::kText_JournalSwitchRefused()
{
    static const QString text = Korvane_LocalisedLookup(
        QStringLiteral("gDriveCheckWindow.kText_JournalSwitchRefused"),
        QStringLiteral("The journaling of the volume could not be changed: the switch was refused, and the volume "
                       "is as it was."));
    return text;
}

const QString& gDriveCheckWindow::kText_ReplayingJournal()
{
    static const QString text = Korvane_LocalisedLookup(QStringLiteral("gDriveCheckWindow.kText_ReplayingJournal"),
                                                        QStringLiteral("Replaying the volume's journal."));
    return text;
}

const QString& gDriveCheckWindow::kText_JournalReplayed()
{
    static const QString text = Korvane_LocalisedLookup(
        QStringLiteral("gDriveCheckWindow.kText_JournalReplayed"),
        QStringLiteral("The changes that waited in the volume's journal were written to the volume."));
    return text;
}

const QString& gDriveCheckWindow::kText_JournalNotReplayed()
{
    static const QString text = Korvane_LocalisedLookup(
        QStringLiteral("gDriveCheckWindow.kText_JournalNotReplayed"),
        QStringLiteral("The volume's journal could not be replayed; the volume is not resized."));
    return text;
}

gDriveCheckWindow::gDriveCheckWindow(QWidget* parent)
    : QDialog(parent), layout_(std::make_unique<gFormLayout>(kDesignSize))
{
    setWindowTitle(S::kCaption_Verify());
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);

    form = gJobWindow::Column(this, kDesignSize.width(), kDesignSize.height());
    form->setMaximumSize(32000, 32000);

    using E = gFormLayout;
    // The boxes fill the design height of 570 with gaps of 5: 0 to 130, 135 to 465 and 470 to 570.
    // The middle one is tied to all four edges, and so is the log inside it.
    const QRect boxRects[3] = {{0, 0, 400, 130}, {0, 135, 400, 330}, {0, 470, 400, 100}};
    const int boxEdges[3] = {E::Left | E::Top | E::Right, E::AllEdges, E::Left | E::Right | E::Bottom};
    for (int i = 0; i < 3; ++i) {
        GroupBox1[i] = new QGroupBox(form);
        GroupBox1[i]->setFont(gFonts::System(12));
        layout_->Add(GroupBox1[i], boxRects[i], boxEdges[i]);
    }

    Canvas1 = new gCanvas(form);
    Canvas1->PaintHandler = [this](QPainter& g) { Canvas1_Paint(g); };
    layout_->Add(Canvas1, QRect(10, 15, 250, 100), E::Left | E::Top);

    CheckBox1 = new QCheckBox(S::kCaption_Journaled(), form);
    CheckBox1->setFont(gFonts::SmallSystem());
    layout_->Add(CheckBox1, QRect(10, 150, 180, 20), 0);
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool) { CheckBox1_Action(); });

    PopupMenu1 = new QComboBox(form);
    PopupMenu1->setFont(gFonts::SmallSystem());
    // The position in this menu is the job number that Mode() returns and gDriveCheckCommands
    // switches on, so the order of these items must not change on its own.
    PopupMenu1->addItems({S::kCaption_Verify(), S::kCaption_Repair(), S::kCaption_Rebuild(),
                          S::kCaption_RepairPermissions()});
    PopupMenu1->setCurrentIndex(0);
    layout_->Add(PopupMenu1, QRect(210, 151, 180, 20), 0);

    EditField1 = new QPlainTextEdit(form);
    EditField1->setReadOnly(true);
    EditField1->setFont(gFonts::SmallSystem());
    EditField1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    {
        QPalette palette = EditField1->palette();
        palette.setColor(QPalette::Text, QColor(51, 51, 51));
        palette.setColor(QPalette::Base, Qt::white);
        EditField1->setPalette(palette);
    }
    layout_->Add(EditField1, QRect(10, 181, 380, 190), E::AllEdges);

    ProgressBar1 = new QProgressBar(form);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    layout_->Add(ProgressBar1, QRect(10, 380, 380, 12), E::Left | E::Right | E::Bottom);

    const QColor grey(51, 51, 51);
    QFont title = gFonts::SmallSystem();
    title.setBold(true);
    title.setUnderline(true);
    Rollover[0] = MakeLabel(form, S::kCaption_Repair(), title, grey);
    layout_->Add(Rollover[0], QRect(20, 400, 360, 20), E::Left | E::Right | E::Bottom);
    Rollover[1] = MakeLabel(form, S::kText_VolumeRepairWindowBlurb(), gFonts::SmallSystem(), grey);
    Rollover[1]->setWordWrap(true);
    layout_->Add(Rollover[1], QRect(20, 420, 360, 40), E::Left | E::Right | E::Bottom);

    const QRect buttonRects[4] = {{316, 482, 48, 48}, {196, 482, 48, 48}, {36, 482, 48, 48}, {262, 1, 128, 128}};
    const int buttonEdges[4] = {E::Right | E::Bottom, E::Right | E::Bottom, E::Left | E::Bottom, E::Top | E::Right};
    // There are only three captions for four buttons: the large fourth one uses the heading in
    // Rollover[0] as its caption. Captions share the edges of the button with the same index, so
    // the pair moves together.
    const QRect captionRects[3] = {{280, 535, 120, 20}, {160, 535, 120, 20}, {0, 535, 120, 20}};
    const QString captionTexts[3] = {S::kCaption_Start(), S::kCaption_Close(), S::kCaption_ShowHelp()};
    for (int i = 0; i < 3; ++i) {
        caption[i] = MakeLabel(form, captionTexts[i], gFonts::SmallSystem(), Qt::black);
        layout_->Add(caption[i], captionRects[i], buttonEdges[i]);
    }
    for (int i = 0; i < 4; ++i) {
        buttons[i] = new gCanvasButton(form);
        buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
        layout_->Add(buttons[i], buttonRects[i], buttonEdges[i]);
    }
    gJobWindow::Connect(this, buttons, 4, [this](int i) { buttons_Action(i); });
    // The boxes are siblings of the controls they frame, not their parents. They have to lie
    // underneath, or they would cover the controls and take their clicks.
    for (QGroupBox* box : GroupBox1)
        box->lower();
    // buttons_Open() hands over the captions and rollover labels, so it can run only after all of
    // them exist.
    for (int i = 0; i < 4; ++i)
        buttons_Open(i);

    // Single shot means that each timer fires once per arming; a further step needs a new start.
    for (QTimer* timer : {&Timer1, &Timer2, &Timer3})
        timer->setSingleShot(true);
    Timer1.setInterval(StepPause());
    Timer2.setInterval(StepPause());
    Timer3.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &gDriveCheckWindow::Timer1_Action);
    connect(&Timer2, &QTimer::timeout, this, &gDriveCheckWindow::Timer2_Action);
    connect(&Timer3, &QTimer::timeout, this, &gDriveCheckWindow::Timer3_Action);

    // A factory, when one is set, supplies the shell in place of the usual one. The connections
    // below use the signals of gPrivilegedShell, so any shell of that base fits.
    gAuthenticatedShell1 = Factory() ? Factory()(this) : new gAuthenticatedShell(this);
    connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
            &gDriveCheckWindow::gAuthenticatedShell1_ReadyToStart);
    connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, &gDriveCheckWindow::gAuthenticatedShell1_Done);
    connect(gAuthenticatedShell1, &gPrivilegedShell::GotLine, this,
            &gDriveCheckWindow::gAuthenticatedShell1_GotLine);

    // The three callbacks tell whether the shell still runs, end it at once, and finish the close.
    // The first tests the pointer as well, so a shell that is gone counts as ended.
    closeWait_ = new gCloseWait(
        this, [this] { return gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning(); },
        [this] { gDriveMountShells::EndNow(gAuthenticatedShell1); }, [this] { FinishClose(); });
    // The File menu's close passes false, as Escape and the title bar do, so cancelled stays
    // unset.
    gJobWindow::BindFileClose(this, [this] { RequestClose(false); });

    form->installEventFilter(this);
    gJobWindow::ResizeAroundForm(this, kDesignSize.width(), kDesignSize.height());
    // Taken after the window was sized around the form, so the user can enlarge the window but not
    // shrink it below the design.
    setMinimumSize(size());
    form->resize(kDesignSize);
    // Qt holds back the resize event of a hidden widget until it is shown, so the first layout is
    // applied by hand instead of through eventFilter().
    layout_->Apply(form);
    if (parent)
        move(parent->frameGeometry().center() - rect().center());
}

gDriveCheckWindow::~gDriveCheckWindow()
{
    // The connections are cut before the members go, so a signal sent while the shell is torn down
    // cannot call into a window that is half destroyed.
    if (gAuthenticatedShell1)
        gAuthenticatedShell1->disconnect(this);
}

bool gDriveCheckWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The form is watched rather than the window because the layout's rectangles are relative to
    // the form.
    if (watched == form && event->type() == QEvent::Resize)
        layout_->Apply(form);
    return QDialog::eventFilter(watched, event);
}

void gDriveCheckWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Shown(this);
}

int gDriveCheckWindow::Mode() const { return PopupMenu1->currentIndex(); }

int gDriveCheckWindow::Job() const
{
    // A resize opens the window with mode 1, which shows as Verify in the menu but runs job 4 with
    // the journal replay in front. A user's own Verify has automatic at another value and stays
    // job 0.
    return automatic == 1 && Mode() == 0 ? gDriveCheckCommands::kResizeVerify : Mode();
}

QString gDriveCheckWindow::LogText() const { return EditField1->toPlainText(); }

// ------------------------------------------------------------------ methods

void gDriveCheckWindow::Status(const QString& text)
{
    try {
        // The flags travel as a copy: Translate() may set them while it reads the message, and the
        // results are stored before the text is posted.
        gFsckFlags flags{finalcheck, lastscan, fatalerror};
        const QString shown = gFsckMessageTable::Translate(text, flags);
        finalcheck = flags.finalcheck;
        lastscan = flags.lastscan;
        Post(shown);
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/M/S"));
    }
}

void gDriveCheckWindow::Post(const QString& text)
{
    try {
        QTextCursor cursor = EditField1->textCursor();
        // The user may have clicked or selected inside the log, so the cursor goes to the end
        // first; otherwise the new line would land there or replace the selection.
        cursor.movePosition(QTextCursor::End);
        // The program's texts break lines with a carriage return.
        QString line = text;
        // The pair is replaced before the single carriage return, or each "\r\n" would end up as
        // two line breaks.
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        cursor.insertText(line + QLatin1Char('\n'));
        // textCursor() returns a copy, so the moved cursor must be set back before the view can
        // scroll to it.
        EditField1->setTextCursor(cursor);
        EditField1->ensureCursorVisible();
    } catch (...) {
        Global_DoNothing();
    }
}

// Second stage of construction, called once the object exists. It returns only when the window has
// closed, because exec() runs inside it; the caller reads the results afterwards.
void gDriveCheckWindow::Constructor(const QString& name, qint32 mode)
{
    try {
        thename = name;
        automatic = mode;
        RereadSize();
        // Modes 1 to 4 select menu items 0 to 3, lock the menu and start the job unasked. The
        // timer is only armed here, so the job begins once the event loop runs. With any other
        // mode the window waits for the user.
        if (automatic > 0 && automatic <= 4) {
            PopupMenu1->setEnabled(false);
            PopupMenu1->setCurrentIndex(automatic - 1);
            ArmOnce(Timer3, 100);
        }
        // setChecked() emits toggled just as a click does. Without this guard, showing the present
        // journal state would itself run a journal switch.
        autoaction = true;
        // Where the platform switches journaling on unmounted volumes, the
        // box is offered for an unmounted volume too.
        const bool mounted = gDrive_FindVolume(thename).has_value();
        const bool offered = mounted || !gDriveCheckCommands::Words().journalOnMountedVolume;
        CheckBox1->setChecked(offered && gDrive_CheckJournal(thename));
        CheckBox1->setVisible(offered);
        autoaction = false;
        // The close may already have been completed before the loop starts; entering exec() then
        // would leave a window open that nothing is going to close.
        if (!closeWait_->Finished())
            exec();
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/M/C"));
    }
}

void gDriveCheckWindow::RereadSize()
{
    // The list's record may still hold the size from before a resize (the
    // repair after a shrink opens this window before the list is built again).
    if (const gDriveTypeValueClassRef drive = gDrive_GetDriveRecord(thename)) {
        const QString size = gDrive_IORegProperty(thename, QStringLiteral("Size"));
        // An empty answer means the size could not be read, and the record's value is kept. The
        // canvas is repainted only when the size differs.
        if (!size.isEmpty() && size != drive->GetProperty(QStringLiteral("Size"))) {
            drive->SetProperty(QStringLiteral("Size"), size);
            Canvas1->update();
        }
    }
}

// Only arms the timer, so a button or key handler returns before the job begins, and manual and
// automatic runs share one entry.
void gDriveCheckWindow::start()
{
    try {
        ArmOnce(Timer3, 100);
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveCheckWindow::SetJournal()
{
    try {
        if (executing || closing_)
            return;
        const gDriveCheckWords words = gDriveCheckCommands::Words();
        // The line is built before anything changes. When it is refused, the controls, the flags
        // and the volume's mount state stay as they were.
        const QString line =
            gDriveCheckCommands::JournalLine(CheckBox1->isChecked(), thename, gSudo, gSudoKill, words);
        if (line.isEmpty())
            return;
        // Here the platform switches the journal on a mounted volume, so it is mounted first and a
        // failed mount ends the attempt. On other platforms the line itself carries the unmount.
        if (words.journalOnMountedVolume) {
            gDriveMountWindow mount(this);
            mount.Constructor(thename);
            if (!mount.success)
                return;
        }
        // The flags and the command are in place before Initialise(), so a signal that it raises
        // finds them set.
        SetControlsRunning(true);
        executing = true;
        journaling = true;
        journalRefused = false;
        lastscan = false;
        commands = line;
        // An equal minimum and maximum turns the bar into a busy indicator, since the switch
        // reports no percentage.
        ProgressBar1->setRange(0, 0);
        ProgressBar1->setValue(0);
        gAuthenticatedShell1->Initialise();
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/PB2/A"));
    }
}

void gDriveCheckWindow::SetProgress(double x)
{
    try {
        if (!std::isfinite(x) || x < 0)
            x = 0;
        if (x > 100)
            x = 100;
        // Steps count from 1, so the finished steps are phase - 1. Each job divides the bar
        // evenly: in a Verify, 40 percent of step 2 gives 20 + 50 = 70, and in a Rebuild, 50
        // percent of step 4 gives 10 + 60 = 70.
        const int p = phase < 1 ? 0 : phase - 1;
        double value = 0;
        switch (Job()) {
        case 0: value = x / 2 + p * 50; break;
        case 1:
        // Whole thirds of 33 make the last step end at 99: 33.3 + 66, cut to an integer.
        case gDriveCheckCommands::kResizeVerify: value = x / 3 + p * 33; break;
        case 2: value = x / 5 + p * 20; break;
        // The permission repair has no share of the bar here, so its value is left alone.
        default: return;
        }
        const int v = static_cast<int>(value);
        // While the bar is a busy indicator its maximum is 0 and the value stays at 0. The inner
        // max keeps the upper limit from falling below the lower one, which std::clamp does not
        // allow.
        ProgressBar1->setValue(std::clamp(v, 0, std::max(0, ProgressBar1->maximum())));
    } catch (...) {
        Global_DoNothing();
    }
}

// ------------------------------------------------------------------ controls

void gDriveCheckWindow::buttons_Open(int index)
{
    try {
        namespace J = gJobWindow;
        switch (index) {
        case 0:
            J::Open(buttons[0], J::Go(S::kCaption_Start(), S::kText_ButtonStart()), caption[0], Rollover[1], true);
            break;
        case 1:
            J::Open(buttons[1], J::Close(S::kCaption_Close(), S::kText_ButtonCancel()), caption[1], Rollover[1], true);
            break;
        case 2: J::Open(buttons[2], J::Help(), caption[2], Rollover[1], true); break;
        case 3:
            J::Open(buttons[3], {iconrepair(), iconrepairmask(), S::kCaption_Start(), S::kText_ButtonStart()}, Rollover[0],
                    Rollover[1], true);
            break;
        default: break;
        }
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveCheckWindow::buttons_Action(int index)
{
    try {
        switch (index) {
        case 0:
        case 3:
            start();
            break;
        case 1:
            // Only this button passes true, which is what records the close as a cancellation.
            RequestClose(true);
            break;
        case 2:
            FS_ShowHelp(myurl);
            break;
        default:
            break;
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/PB/A"));
    }
}

void gDriveCheckWindow::CheckBox1_Action()
{
    if (!autoaction)
        SetJournal();
}

void gDriveCheckWindow::Canvas1_Paint(QPainter& g)
{
    try {
        // Before Constructor() has set a name, or when the list has no record for it, nothing is
        // drawn.
        if (const gDriveTypeValueClassRef drive = gDrive_GetDriveRecord(thename))
            drive->DrawData(g);
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveCheckWindow::keyPressEvent(QKeyEvent* event)
{
    try {
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The key does not pass through the button, and start() makes no test of its own, so
            // the enabled state is checked here.
            if (buttons[0]->flag_enabled)
                start();
        } else if (key == Qt::Key_Escape) {
            RequestClose(false);
        } else if (event->text() == QLatin1String("?")) {
            FS_ShowHelp(myurl);
        }
    } catch (...) {
        Global_DoNothing();
    }
    // The event is not handed to QDialog, whose own handling of Escape and Return would act on the
    // same key a second time.
    event->accept();
}

// ------------------------------------------------------------------ closing

void gDriveCheckWindow::closeEvent(QCloseEvent* event)
{
    // The event is refused each time, because the window may go only after the shell has ended;
    // FinishClose() then ends the dialog.
    event->ignore();
    RequestClose(false);
}

void gDriveCheckWindow::reject() { RequestClose(false); }

// Decides whether the window may close and begins the shutdown. It can be entered again while its
// own question is open, since that dialog runs an event loop; asking_ and closing_ keep the second
// call from asking or stopping twice.
void gDriveCheckWindow::RequestClose(bool closeButton)
{
    try {
        if (closing_)
            return;
        if (asking_) {
            // The end of an automatic run while the question is open: the
            // window closes once the question has been answered.
            closeDeferred_ = true;
            return;
        }
        // Repair and Rebuild write to the volume, so stopping them needs a confirmation. The other
        // modes, a resize's verify among them, close without one.
        if (executing && (Mode() == 1 || Mode() == 2)) {
            asking_ = true;
            closeDeferred_ = false;
            const bool yes = Global_Dialog(gBrandingGeneric::gQuestionButton(), gBrandingGeneric::gQuestionButtonMask(),
                                           S::kText_CancelWillCorrupt(), true, myurl, this);
            asking_ = false;
            if (closing_)
                return;
            // A "no" holds only while no other close was asked for in the meantime. If the job
            // ended during the question, closeDeferred_ is set and the close goes on.
            if (!yes && !closeDeferred_)
                return;  // the job runs on
            if (!yes)
                closeButton = false;  // only the job's own end closes the window
        }
        if (closeButton)
            cancelled = true;
        closing_ = true;
        // Noted now, as executing may change while the shell winds down. FinishClose() uses it to
        // decide about mounting.
        remount_ = executing;
        // A timer still pending could otherwise start another step after the shell was told to
        // stop.
        for (QTimer* timer : {&Timer1, &Timer2, &Timer3})
            timer->stop();
        // Done follows once the interrupted tool and its bash have ended.
        gDriveMountShells::StopShell(gAuthenticatedShell1);
        closeWait_->Start();
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/E/CC"));
    }
}

void gDriveCheckWindow::FinishClose()
{
    // The step lines unmount the volume before their tool runs, so an interrupted job can leave it
    // unmounted. It is mounted again only if work was under way and the volume is not found.
    if (remount_ && !gDrive_FindVolume(thename)) {
        gDriveMountWindow mount(this);
        mount.Constructor(thename);
    }
    // From the event loop: a close decided while the window is being shown
    // would otherwise come before the modal loop has started.
    QMetaObject::invokeMethod(
        this, [this] {
            // A window that is no longer visible has nothing to end. done() is called directly
            // because reject() leads back to RequestClose(), which returns at once while closing_
            // is set.
            if (isVisible())
                QDialog::done(QDialog::Rejected);
        },
        Qt::QueuedConnection);
}
