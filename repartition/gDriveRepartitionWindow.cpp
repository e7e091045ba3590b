// The repartition window's form, its opening and closing, its keys, its
// buttons and its progress sheet.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "repartition/PartitionProgressWindow.h"
#include "repartition/gMapRowCanvas.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "shell/gAuthenticatedShell.h"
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

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

namespace {

// The frame in which the rectangles given to layout_ are measured. It is also the window's
// smallest and first size.
constexpr QSize kDesignSize(780, 550);

QLabel* MakeLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& colour,
                  Qt::Alignment alignment)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

// One set of hooks shared by all windows of this class. It is returned by reference, so replacing
// an entry affects later uses in the whole process. Mount and shell may be null: CancelClose then
// skips mounting, and CreateControls falls back to gAuthenticatedShell.
gDriveRepartitionWindow::Services& gDriveRepartitionWindow::services()
{
    static Services s {
        [](const QString& disk, QWidget* parent) {
            // The window lives on the stack, so success has to be read here, before it goes out of
            // scope.
            gDriveUnmountWindow window(parent);
            window.Constructor(disk);
            return window.success;
        },
        [](const QString& disk, QWidget* parent) {
            gDriveMountWindow window(parent);
            window.Constructor(disk);
        },
        nullptr,
        [](QObject* parent) -> gPrivilegedShell* { return new gAuthenticatedShell(parent); },
        nullptr,
    };
    return s;
}

gDriveRepartitionWindow::gDriveRepartitionWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("gDriveRepartitionWindow"));
    setWindowTitle(S::kCaption_Repartition());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setModal(true);
    setMinimumSize(kDesignSize);
    setMaximumSize(32000, 32000);
    // layout_ has to exist before CreateControls, which registers the controls in it, and before
    // resizeEvent, which applies it.
    layout_ = new gFormLayout(kDesignSize);
    CreateControls();
    resize(kDesignSize);
    layout_->Apply(this);
}

gDriveRepartitionWindow::~gDriveRepartitionWindow()
{
    Timer5.stop();
    // Child objects are deleted in the base class destructor, when this class's members are
    // already gone. Cutting the connections here keeps a late signal of the shell from calling a
    // slot of a half-destroyed window.
    if (gAuthenticatedShell1)
        gAuthenticatedShell1->disconnect(this);
    delete layout_;
}

// Runs once, from the class constructor. It creates the controls, wires the shell, buttons and
// timers to their handlers and starts Timer5, but touches no disk: Device_Name is still unset
// until Open.
void gDriveRepartitionWindow::CreateControls()
{
    using E = gFormLayout;
    GroupBox3 = new QGroupBox(this);
    GroupBox3->setFont(gFonts::System(12));
    layout_->Add(GroupBox3, QRect(300, 0, 480, 450), E::AllEdges);
    GroupBox4 = new QGroupBox(this);
    GroupBox4->setFont(gFonts::System(12));
    layout_->Add(GroupBox4, QRect(0, 455, 780, 100), E::Left | E::Right | E::Bottom);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFont(gFonts::System(12));
    layout_->Add(GroupBox1, QRect(0, 0, 295, 450), E::Left | E::Top | E::Bottom);

    // All 32 rows are made up front and reused, so Canvas1_MouseUp accepts 0 to 31. They are not
    // registered in layout_, which is why resizeEvent calls Setup_GraphicsPositions after applying
    // the layout.
    for (int i = 0; i < 32; ++i) {
        Canvas1[i] = new gMapRowCanvas(i, GroupBox1);
        Canvas1[i]->setObjectName(QStringLiteral("Canvas1_%1").arg(i));
        Canvas1[i]->setGeometry(5, 5, 5, 5);
        connect(Canvas1[i], &gMapRowCanvas::MouseUp, this, &gDriveRepartitionWindow::Canvas1_MouseUp);
    }

    // The three signals connected below carry the shell's progress back into the window, so they
    // must be in place before anything is started on it.
    gAuthenticatedShell1 = services().shell ? services().shell(this) : new gAuthenticatedShell(this);
    connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
            &gDriveRepartitionWindow::gAuthenticatedShell1_ReadyToStart);
    connect(gAuthenticatedShell1, &gPrivilegedShell::GotLine, this,
            &gDriveRepartitionWindow::gAuthenticatedShell1_GotLine);
    connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, &gDriveRepartitionWindow::gAuthenticatedShell1_Done);

    Canvas2 = new gCanvas(this);
    Canvas2->setObjectName(QStringLiteral("Canvas2"));
    Canvas2->PaintHandler = [this](QPainter& g) {
        try {
            // The record is looked up again at each paint and not kept, so a drive that is no
            // longer listed, or a name not yet set, draws nothing.
            const gDriveTypeValueClassRef record = gDrive_GetDriveRecord(Device_Name);
            if (record)
                record->DrawData(g);
        } catch (...) {
            Application_BetaError(QStringLiteral("DRW/C2/P"));
        }
    };
    layout_->Add(Canvas2, QRect(310, 15, 440, 100), E::Left | E::Top | E::Right);

    const QColor grey(51, 51, 51);
    QFont big = gFonts::System(24, true);
    big.setUnderline(true);
    Rollover[0] = MakeLabel(this, S::kCaption_Repartition(), big, grey, Qt::AlignLeft | Qt::AlignVCenter);
    layout_->Add(Rollover[0], QRect(310, 145, 380, 30), E::Left | E::Top | E::Right);
    // The texts break lines with carriage returns; the label breaks at line feeds.
    QString blurb = S::kText_PartitionWindowBlurb();
    blurb.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Rollover[1] = MakeLabel(this, blurb, gFonts::System(12), grey, Qt::AlignLeft | Qt::AlignTop);
    Rollover[1]->setWordWrap(true);
    layout_->Add(Rollover[1], QRect(310, 175, 440, 255), E::AllEdges);

    // Buttons 7 (left), 6, 0 to 4 (right); no member 5.
    struct Place {
        int index, buttonX, labelX, labelWidth, edges;
        QString text;
    };
    // Each button is centred over its caption: Close has its middle at 206 + 24 = 230, and its
    // caption at 180 + 50 = 230. Both get the same edges so that they move together on a resize;
    // only Show Help holds to the left side.
    const Place places[] = {
        {7, 36, 0, 120, E::Left | E::Bottom, S::kCaption_ShowHelp()},
        {6, 206, 180, 100, E::Right | E::Bottom, S::kCaption_Close()},
        {0, 306, 280, 100, E::Right | E::Bottom, S::kCaption_Rebuild()},
        {1, 406, 380, 100, E::Right | E::Bottom, S::kCaption_Add()},
        {2, 506, 480, 100, E::Right | E::Bottom, S::kCaption_Hide()},
        {3, 606, 580, 100, E::Right | E::Bottom, S::kCaption_Shift()},
        {4, 706, 680, 100, E::Right | E::Bottom, S::kCaption_Resize()},
    };
    for (const Place& p : places) {
        caption[p.index] = MakeLabel(this, p.text, gFonts::SmallSystem(), Qt::black, Qt::AlignCenter);
        caption[p.index]->setObjectName(QStringLiteral("caption%1").arg(p.index));
        layout_->Add(caption[p.index], QRect(p.labelX, 520, p.labelWidth, 20), p.edges);
        buttons[p.index] = new gCanvasButton(this);
        buttons[p.index]->setObjectName(QStringLiteral("buttons%1").arg(p.index));
        layout_->Add(buttons[p.index], QRect(p.buttonX, 465, 48, 48), p.edges);
        // Copied because p refers to an element of a local array that is gone when the button is
        // pressed.
        const int index = p.index;
        connect(buttons[index], &gCanvasButton::Action, this, [this, index] { buttons_Action(index); });
        connect(buttons[index], &gCanvasButton::RefreshWindow, this, [this] {
            try {
                update();
            } catch (...) {
                Global_DoNothing();
            }
        });
    }
    // Index 5 is left out because buttons[5] is never created. This comes after the loop above,
    // since buttons_Open hands each button its caption.
    for (int i : {0, 1, 2, 3, 4, 6, 7})
        buttons_Open(i);
    GroupBox1->lower();
    GroupBox3->lower();
    GroupBox4->lower();

    for (QTimer* t : {&timer1, &Timer2, &Timer4, &Timer6, &TimerDrop})
        t->setInterval(1000);
    Timer3.setInterval(100);
    for (QTimer* t : {&timer1, &Timer2, &Timer3, &Timer4, &Timer6, &TimerDrop})
        t->setSingleShot(true);
    connect(&timer1, &QTimer::timeout, this, &gDriveRepartitionWindow::timer1_Action);
    connect(&Timer2, &QTimer::timeout, this, &gDriveRepartitionWindow::Timer2_Action);
    connect(&Timer3, &QTimer::timeout, this, &gDriveRepartitionWindow::Timer3_Action);
    connect(&Timer4, &QTimer::timeout, this, &gDriveRepartitionWindow::Timer4_Action);
    connect(&Timer5, &QTimer::timeout, this, &gDriveRepartitionWindow::Timer5_Action);
    connect(&Timer6, &QTimer::timeout, this, &gDriveRepartitionWindow::Timer6_Action);
    connect(&TimerDrop, &QTimer::timeout, this, &gDriveRepartitionWindow::TimerDrop_Action);
    // Unlike the single-shot timers above, this one repeats, from creation until FinishClose or
    // the destructor stops it.
    Timer5.setInterval(1500);
    Timer5.setSingleShot(false);
    Timer5.start();

    MenuBar1::Accessor()->BindToWindow(this, QStringLiteral("FileClose"), [this] {
        try {
            _FileClose_Action();
        } catch (...) {
            Global_DoNothing();
        }
    });
}

void gDriveRepartitionWindow::buttons_Open(int index)
{
    try {
        struct Face {
            QImage face, mask;
            QString title, text;
            bool enabled;
        };
        Face f;
        // Rebuild, Close and Show Help start enabled. Add, Hide, Shift and Resize act on a
        // selected entry, so they start disabled.
        switch (index) {
        case 0: f = {buttonstar(), buttonstarmask(), S::kCaption_Rebuild(), S::kText_RebuildPartitionMap(), true}; break;
        case 1: f = {buttonplus(), buttonplusmask(), S::kCaption_Add(), S::kText_AddPartition(), false}; break;
        case 2: f = {buttonhide(), buttonhidemask(), S::kCaption_Hide(), S::kText_HidePartition(), false}; break;
        case 3: f = {buttonshift(), buttonshiftmask(), S::kCaption_Shift(), S::kText_ShiftPartition(), false}; break;
        case 4: f = {buttonresize(), buttonresizemask(), S::kCaption_Resize(), S::kText_ResizePartition(), false}; break;
        case 6:
            f = {gBrandingGeneric::gCloseButton(), gBrandingGeneric::gCloseButtonMask(), S::kCaption_Close(),
                 S::kText_ButtonClose(), true};
            break;
        case 7: f = {buttonhelp(), buttonhelpmask(), S::kCaption_ShowHelp(), S::kText_ButtonShowHelp(), true}; break;
        // An index without a button leaves here, before buttons[index] is used below.
        default: return;
        }
        buttons[index]->Setup(f.face, f.mask, QImage(), QImage(), f.title, f.text, caption[index], nullptr, f.enabled,
                              nullptr);
    } catch (...) {
        Application_BetaError(QStringLiteral("DRW/B/A"));
    }
}

// Common handler of the seven canvas buttons. Exceptions are held back here because they must not
// travel through Qt's event loop.
void gDriveRepartitionWindow::buttons_Action(int index)
{
    try {
        // Tested once for the cases below that need a selection; List_Type.at() further down
        // requires an index within the list.
        const bool entry = ValidEntry(Device_PartitionSelected);
        switch (index) {
        case 0:
            Function_ResetMap();
            update();
            break;
        case 1:
            if (!entry)
                break;
            // The Add button has two jobs: on a free space row it adds, on any other it deletes.
            // The test compares the translated caption, not a type code, so a row whose text
            // differs from that caption by more than case would be treated as a partition to
            // delete.
            if (List_Type.at(Device_PartitionSelected).compare(S::kCaption_FreeSpace(), Qt::CaseInsensitive) == 0)
                Function_AddPartition();
            else
                Function_DeletePartition();
            break;
        case 2:
            if (entry)
                Function_HidePartition();
            break;
        case 3:
            if (entry)
                Function_MovePartition();
            break;
        case 4:
            if (entry)
                Function_ResizePartition();
            break;
        case 6:
            _FileClose_Action();
            break;
        case 7:
            FS_ShowHelp(myurl);
            break;
        default:
            break;
        }
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Canvas1_MouseUp(int row, int x, int y)
{
    try {
        if (row < 0 || row > 31 || !Canvas1[row])
            return;
        // A press that is dragged off the row before release selects nothing. The borders are
        // excluded too: on a row 200 wide, x counts from 1 to 199.
        if (x > 0 && x < Canvas1[row]->width() && y > 0 && y < Canvas1[row]->height()) {
            Setup_SelectRow(row);
            update();
        }
    } catch (...) {
        Global_DoNothing();
    }
}

// ------------------------------------------------------------------ opening

void gDriveRepartitionWindow::Constructor(const QString& disk)
{
    try {
        if (!Open(disk))
            return;
        // Blocks until FinishClose calls done(). When Open has refused the disk, this is not
        // reached and the window never appears.
        exec();
    } catch (...) {
        Global_DoNothing();
    }
}

// Fills the Device_ members, checks that the disk can be handled, then sets the title and asks for
// the map. It returns false after telling the user why the disk is refused. It does not show the
// window; Constructor does that.
bool gDriveRepartitionWindow::Open(const QString& disk)
{
    Device_Name = disk;
    // Only a whole disk's system name ever reaches a command line.
    const bool named = gDriveMountCommands::IsDeviceName(disk) && gDriveMountCommands::IsWholeDisk(disk);
    // The properties are asked for only under a valid name; otherwise the Device_ values keep what
    // they had and the test below refuses the disk.
    if (named) {
        Device_Kind = gDrive_IORegProperty(disk, QStringLiteral("Content"));
        Device_BlockSize = static_cast<qint32>(gDrive_Val(gDrive_IORegProperty(disk, QStringLiteral("Preferred Block Size"))));
        const double size = gDrive_Val(gDrive_IORegProperty(disk, QStringLiteral("Size")));
        // Size is in bytes: 1048576 with a block size of 512 gives 2048 blocks. A missing block
        // size gives 0 blocks instead of a division by zero. The count is a double, as large disks
        // exceed 32 bits.
        Device_TotalBlocks = Device_BlockSize > 0 ? size / Device_BlockSize : 0;
    }
    // An empty partition command also counts as unsupported. The dialog is placed on
    // parentWidget() because this window is not on screen yet.
    if (!named || Device_BlockSize <= 0 || Device_TotalBlocks < 1 || Setup_GetPartitionCommand().isEmpty()) {
        Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                      R::kText_DeviceNotSupported(), false, myurl, parentWidget());
        return false;
    }
    Setup_Title();
    Setup_GetPartitionMap();
    return true;
}

// ------------------------------------------------------------------ closing

QString gDriveRepartitionWindow::CloseRefusal() const
{
    // Once closeWhenIdle_ is set, closing is no longer held up by the checks below.
    if (closeWhenIdle_)
        return QString();
    // Work counts as pending while the sheet is up, a chain or queued command remains, the shell
    // runs or one of these timers is waiting to fire. Timer5 must stay out of the list: it runs
    // for as long as the window is open, so closing would always be refused.
    const bool busy = myprogress || chainRunning_ || !List_Commands.isEmpty() || !List_PCommands.isEmpty()
        || (gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning()) || timer1.isActive() || Timer2.isActive()
        || Timer3.isActive() || Timer6.isActive() || TimerDrop.isActive();
    return busy ? R::kText_WaitUntilFinished() : QString();
}

// The one route for closing: the Close button, Escape, the menu command, reject() and the close
// box all end here. A refusal shows its reason and leaves the window as it was.
void gDriveRepartitionWindow::_FileClose_Action()
{
    try {
        const QString why = CloseRefusal();
        if (!why.isEmpty()) {
            Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(), why, false, myurl,
                          this);
            return;
        }
        // Shift_BeforeClose is skipped when closeWhenIdle_ is set, and FinishClose follows
        // directly.
        if (!closeWhenIdle_)
            Shift_BeforeClose();
        FinishClose();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::FinishClose()
{
    if (closeApproved_)
        return;
    // Set before the steps below, so a second call during them returns at once and closeEvent lets
    // the window go.
    closeApproved_ = true;
    // The progress sheet is taken down and the disk mounted while this window still exists as the
    // parent; only then does done() end exec().
    CancelClose();
    Timer5.stop();
    done(QDialog::Accepted);
    emit Closed();
}

void gDriveRepartitionWindow::CancelClose()
{
    try {
        Progress_Close();
        // Open fills Device_Kind only for a valid whole disk, so a refused name is never passed to
        // the mount service.
        if (services().mount && !Device_Name.isEmpty() && !Device_Kind.isEmpty())
            services().mount(Device_Name, this);
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::reject()
{
    // QDialog's own reject() would close the window without asking CloseRefusal.
    _FileClose_Action();
}

void gDriveRepartitionWindow::closeEvent(QCloseEvent* event)
{
    if (closeApproved_) {
        event->accept();
        return;
    }
    // Refused first, because the action below decides: it either shows why the window must stay or
    // closes it through done().
    event->ignore();
    _FileClose_Action();
}

// --------------------------------------------------------------------- keys

bool gDriveRepartitionWindow::KeyDown(int key, const QString& text)
{
    try {
        if (key == Qt::Key_Escape) {
            // Escape follows the Close button, so disabling that button also blocks the key.
            if (buttons[6] && buttons[6]->flag_enabled)
                _FileClose_Action();
        } else if (text == QLatin1String("?")) {
            // Tested by its text, since the key that types a question mark differs between
            // keyboard layouts.
            FS_ShowHelp(myurl);
        } else if (key == Qt::Key_Tab || key == Qt::Key_Down) {
            Setup_NextPartition();
        } else if (key == Qt::Key_Up) {
            Setup_PrevPartition();
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("W1/E/KD"));
    }
    return false;
}

bool gDriveRepartitionWindow::event(QEvent* event)
{
    // Tab moves the selection, not the keyboard focus.
    if (event->type() == QEvent::KeyPress) {
        // Qt uses Tab for focus changes before keyPressEvent is called, so it has to be caught
        // here. Tab with a modifier goes on to QDialog.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            KeyDown(key->key(), key->text());
            return true;
        }
    }
    return QDialog::event(event);
}

void gDriveRepartitionWindow::keyPressEvent(QKeyEvent* event)
{
    KeyDown(event->key(), event->text());
    // Escape is the window's own; Return and Enter do nothing here.
    event->accept();
}

void gDriveRepartitionWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    try {
        layout_->Apply(this);
        // The rows are placed only once the window is visible; earlier resizes apply the layout
        // alone.
        if (isVisible())
            Setup_GraphicsPositions();
    } catch (...) {
        Global_DoNothing();
    }
}

// ----------------------------------------------------------- progress sheet

void gDriveRepartitionWindow::Progress_Open()
{
    try {
        // There is at most one sheet; a second call keeps the one already open, with its text and
        // bar.
        if (myprogress)
            return;
        myprogress = new PartitionProgressWindow(this);
        // The sheet deletes itself after closing, so myprogress must not be used once CloseSheet
        // has been called.
        myprogress->setAttribute(Qt::WA_DeleteOnClose);
        myprogress->show();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Progress_Close()
{
    try {
        if (!myprogress)
            return;
        PartitionProgressWindow* sheet = myprogress;
        // Cleared before the sheet closes, so anything that runs meanwhile finds no sheet and
        // cannot reach the object about to be deleted.
        myprogress = nullptr;
        sheet->CloseSheet();
    } catch (...) {
        Global_DoNothing();
    }
}

// Text sent while no sheet is open is dropped, not kept for the next one.
void gDriveRepartitionWindow::Progress_Message(const QString& text)
{
    if (myprogress)
        myprogress->StaticText1->setText(text);
}

void gDriveRepartitionWindow::Progress_Update(qint32 percent)
{
    if (!myprogress)
        return;
    // The first value above 0 turns the busy bar into a measured one: 0 leaves the range at 0 to
    // 0, while 42 makes it 0 to 100 and fills 42 of it. The range then stays, so a later 0 shows
    // an empty bar and not the busy state.
    if (percent > 0)
        myprogress->ProgressBar1->setMaximum(100);
    myprogress->ProgressBar1->setValue(percent);
}
