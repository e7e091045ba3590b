/*
 * Asks for the new size of a volume and leaves the answer in members for the caller to read after
 * Constructor returns. A shell runs one query whose output lines supply the used and total sizes;
 * until they arrive there is no largest size to measure against. Slider and text field both feed
 * Value_Megs, with autoaction set while code moves one to match the other. Closing runs from
 * CloseWith through CloseRules, which turns megabytes into rounded device blocks, to FinishClose
 * once the shell has ended.
 */
#include "dialogs/gDriveResizeVolumeWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "dialogs/gDriveResizeLanguageStrings.h"
#include "drives/gDriveFunctions.h"
#include "platform/Platform.h"
#include "shell/gAuthenticatedShell.h"
#include "shell/gPrivilegedShell.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountShells.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gFonts.h"
#include "windowkit/gResources.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <cmath>

namespace S = gOstrelleLanguageStrings;
namespace R = gDriveResizeLanguageStrings;
namespace A = gDriveResizeArithmetic;

namespace {

constexpr double kMB = 1048576.0;

// A whole number of a double that may be out of any integer's range.
qint64 Whole(double value)
{
    // Written as a negated comparison so that NaN also gives 0.
    if (!(value > 0))
        return 0;
    // Converting a double beyond the qint64 range is undefined, so the value is capped just under
    // 2^63.
    if (value >= 9.0e18)
        return qint64(9000000000000000000LL);
    return qint64(value);
}

QString Number(double value)
{
    // Going through an integer keeps plain digits; QString::number on the double 2000000 would
    // give "2e+06".
    return QString::number(Whole(value));
}

} // namespace

gDriveResizeVolumeWindow::gDriveResizeVolumeWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString());
    setFixedSize(410, 190);
    setWindowModality(Qt::WindowModal);

    GroupBox1[1] = new QGroupBox(this);
    GroupBox1[1]->setGeometry(5, 5, 400, 75);
    GroupBox1[0] = new QGroupBox(this);
    GroupBox1[0]->setGeometry(5, 85, 400, 100);
    for (QGroupBox* box : GroupBox1)
        box->setFont(gFonts::System(12));

    Size_Slider = new QSlider(Qt::Horizontal, this);
    Size_Slider->setGeometry(15, 21, 380, 16);
    // The slider counts whole percent of Value_Max. Range and value are set before valueChanged is
    // connected, so building the form does not mark the size as changed.
    Size_Slider->setRange(0, 100);
    Size_Slider->setValue(100);
    Size_Slider->setSingleStep(1);

    StaticText1[0] = new QLabel(S::kCaption_Size(), this);
    StaticText1[0]->setGeometry(15, 45, 80, 20);
    StaticText1[0]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Size_EditField = new QLineEdit(this);
    Size_EditField->setGeometry(105, 45, 198, 22);
    StaticText1[1] = new QLabel(S::kCaption_MB(), this);
    StaticText1[1]->setGeometry(315, 45, 80, 20);
    StaticText1[1]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Index 0 is Start, 1 Close and 2 Help, so the rectangles run from right to left.
    const QRect buttonRects[3] = {QRect(321, 97, 48, 48), QRect(221, 97, 48, 48), QRect(41, 97, 48, 48)};
    const QRect captionRects[3] = {QRect(295, 150, 100, 20), QRect(195, 150, 100, 20), QRect(5, 150, 120, 20)};
    for (int i = 0; i < 3; ++i) {
        buttons[i] = new gCanvasButton(this);
        buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
        buttons[i]->setGeometry(buttonRects[i]);
        caption[i] = new QLabel(this);
        caption[i]->setObjectName(QStringLiteral("caption%1").arg(i));
        caption[i]->setGeometry(captionRects[i]);
        caption[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    caption[1]->setText(S::kCaption_Cancel());
    for (QLabel* label : {StaticText1[0], StaticText1[1], caption[0], caption[1], caption[2]})
        label->setFont(gFonts::SmallSystem());
    Size_EditField->setFont(gFonts::SmallSystem());

    for (int i = 0; i < 3; ++i)
        buttons_Open(i);
    gJobWindow::Connect(this, buttons, 3, [this](int i) { buttons_Action(i); });
    connect(Size_Slider, &QSlider::valueChanged, this, [this] { Size_Slider_ValueChanged(); });
    Size_EditField->installEventFilter(this);
    // textEdited fires for the user's edits but not for setText, so the handlers can rewrite the
    // field without calling themselves.
    connect(Size_EditField, &QLineEdit::textEdited, this, [this] { Size_EditField_TextEdited(); });

    gAuthenticatedShell1 = Factory() ? Factory()(this) : new gAuthenticatedShell(this);
    connect(gAuthenticatedShell1, &gPrivilegedShell::ReadyToStart, this,
            &gDriveResizeVolumeWindow::gAuthenticatedShell1_ReadyToStart);
    connect(gAuthenticatedShell1, &gPrivilegedShell::GotLine, this,
            &gDriveResizeVolumeWindow::gAuthenticatedShell1_GotLine);
    connect(gAuthenticatedShell1, &gPrivilegedShell::Done, this, &gDriveResizeVolumeWindow::gAuthenticatedShell1_Done);

    // The wait is given three functions: whether the shell still runs, how to end it at once, and
    // what to do when closing may finish.
    closeWait_ = new gCloseWait(
        this, [this] { return gAuthenticatedShell1 && gAuthenticatedShell1->IsRunning(); },
        [this] { gDriveMountShells::EndNow(gAuthenticatedShell1); }, [this] { FinishClose(); });
    gJobWindow::BindFileClose(this, [this] { CloseWith(false); });
    refusalTimer_.setSingleShot(true);
    connect(&refusalTimer_, &QTimer::timeout, this, [this] {
        try {
            if (!closing)
                Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(), Value_Refusal,
                              false, myurl, this);
        } catch (...) {
            Application_BetaError(QStringLiteral("DRVW/T/R"));
        }
    });
}

gDriveResizeVolumeWindow::~gDriveResizeVolumeWindow()
{
    // Signals the shell emits while it is being torn down must not reach the slots of a
    // half-destroyed dialog.
    if (gAuthenticatedShell1)
        gAuthenticatedShell1->disconnect(this);
}

QString gDriveResizeVolumeWindow::BoundaryQuery(const QString& volume, const QString& typeCaption, double length,
                                                qint32 blockSize)
{
    // The name is joined unquoted into a shell command, so it has to pass IsDeviceName first. An
    // empty result tells Constructor to refuse the resize.
    if (!gDriveMountCommands::IsDeviceName(volume) || blockSize < 512 || blockSize % 512 != 0)
        return QString();
    if (typeCaption.compare(S::kCaption_AppleHFS(), Qt::CaseInsensitive) == 0)
        return gSudo + platform::SupportFolderShellPrefix() + QStringLiteral("Extentor /dev/r") + volume
            + QStringLiteral(" 6") + gSudoKill;
    // The whole entry in use, in the engine's sectors like a real boundary line.
    const QString t = QString::number(Whole(length) * (blockSize / 512));
    // 1000 blocks of 4096 bytes give t = 8000 and the figures 0,8000,8000,8000. Used equals total,
    // so a volume of another type can grow but not shrink.
    return gSudo + QStringLiteral("echo PrintBoundaries,0,") + t + QLatin1Char(',') + t + QLatin1Char(',') + t
        + gSudoKill;
}

// Takes additional and length in device blocks. Starts the query, then blocks in exec until the
// dialog has closed; a refusal still shows the dialog, with Start disabled.
void gDriveResizeVolumeWindow::Constructor(const QString& volume, double additional, double blockSize, double length,
                                           const QString& typeCaption, QWidget* parent)
{
    try {
        thedrive = volume;
        Value_Additional = additional > 0 ? additional : 0;
        // The upper bound keeps the cast within qint32. An unusable size becomes 0, which
        // BoundaryQuery answers with an empty string.
        Value_BlockSize = blockSize > 0 && blockSize < 1e9 ? qint32(blockSize) : 0;
        Value_TotalBlocks = length;
        Value_Type = typeCaption;
        const QString query = BoundaryQuery(volume, typeCaption, length, Value_BlockSize);
        if (query.isEmpty()) {
            Refuse(R::kText_ResizeSizesNotUsable());
        } else {
            // Queued before the shell starts, because the ReadyToStart handler takes its command
            // from this list and writes nothing when it is empty.
            List_Commands.append(query);
            gAuthenticatedShell1->Initialise();
        }
        // Passing the flags keeps the dialog a window; setParent with the parent alone would reset
        // them.
        if (parent && parent != parentWidget())
            setParent(parent, windowFlags());
        // A close that finished before the dialog was visible never called done(), so exec would
        // then wait with nothing left to end it.
        if (!closeWait_->Finished())
            exec();
    } catch (...) {
        Application_BetaError(QStringLiteral("DRVW/M/C"));
    }
}

void gDriveResizeVolumeWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Shown(this);
}

void gDriveResizeVolumeWindow::buttons_Open(int index)
{
    try {
        namespace J = gJobWindow;
        switch (index) {
        case 0:
            J::Open(buttons[0], J::Go(S::kCaption_Start(), S::kText_ButtonStart()), caption[0], nullptr, false);
            break;
        case 1:
            J::Open(buttons[1], J::Close(S::kCaption_Close(), S::kText_ButtonCancel()), caption[1], nullptr, true);
            break;
        case 2: J::Open(buttons[2], J::Help(), caption[2], nullptr, true); break;
        default: break;
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("DRVW/B/O"));
    }
}

void gDriveResizeVolumeWindow::buttons_Action(int index)
{
    try {
        // A size typed in the field counts before the button acts.
        buttons[index]->setFocus();
        // setFocus already commits the field through the event filter if the field had the focus.
        // This call covers the other cases, and a second pass changes nothing.
        Size_EditField_LostFocus();
        switch (index) {
        case 0:
            if (buttons[0]->flag_enabled)
                CloseWith(true);
            break;
        case 1:
            CloseWith(false);
            break;
        case 2:
            FS_ShowHelp(myurl);
            break;
        default:
            break;
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("DRVW/B/A"));
    }
}

void gDriveResizeVolumeWindow::gAuthenticatedShell1_ReadyToStart()
{
    try {
        // One command is written per shell start; the Done handler starts the shell again while
        // commands remain. Once closing is set, no further command goes out.
        if (!closing && !List_Commands.isEmpty())
            gAuthenticatedShell1->WriteLine(List_Commands.takeFirst());
    } catch (...) {
        Application_BetaError(QStringLiteral("DRVW/AS1/RTS"));
    }
}

void gDriveResizeVolumeWindow::gAuthenticatedShell1_Done()
{
    try {
        // While closing, the end of the shell is what the close wait is waiting for, so it is
        // passed on instead of starting another command.
        if (closing)
            closeWait_->ShellEnded();
        else if (!List_Commands.isEmpty())
            gAuthenticatedShell1->Initialise();
    } catch (...) {
        Application_BetaError(QStringLiteral("DRVW/AS1/D"));
    }
}

// Sorts the query's output by its prefix. The lastusedblock line has to come before the boundary
// line to have an effect, since ReadBoundaries passes on the number held at that moment; without
// it the allocation block size stays unknown.
void gDriveResizeVolumeWindow::gAuthenticatedShell1_GotLine(const QByteArray& line)
{
    try {
        QByteArray text = line;
        while (text.endsWith('\r') || text.endsWith('\n'))
            text.chop(1);
        if (gPrivilegedShell::CheckLine(text, "PrintBoundaries,")) {
            ReadBoundaries(text);
        } else if (gPrivilegedShell::CheckLine(text, "Extentor,GetBitMap,lastusedblock,")) {
            // 14 is the length of "lastusedblock,". A number too large for 64 bits becomes -1,
            // which counts as not known.
            const QByteArray number = text.mid(text.indexOf("lastusedblock,") + 14);
            lastUsedBlock_ = A::LeadingInteger(number).value_or(-1);
        } else if (gPrivilegedShell::CheckLine(text, "FATALDISKERROR:") || gPrivilegedShell::CheckLine(text, "ERROR,")) {
            // The boundary line after such a line is not to be trusted.
            QByteArray why = text.startsWith('\n') ? text.mid(1) : text;
            if (why.startsWith("FATALDISKERROR:"))
                why = why.mid(15).trimmed();
            Refuse(R::kText_ResizeVolumeProblem() + QStringLiteral("\r\r") + QString::fromUtf8(why));
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("DRVW/AS1/GL"));
    }
}

void gDriveResizeVolumeWindow::ReadBoundaries(const QByteArray& line)
{
    // After a refusal the figures are ignored, so Start is not enabled again.
    if (!Value_Refusal.isEmpty())
        return;
    const A::Boundaries b = A::ReadBoundaryLine(line, Value_BlockSize, lastUsedBlock_);
    if (b.refusal != A::Refusal::None) {
        Refuse(R::kText_ResizeSizesNotUsable());
        return;
    }
    Value_EmbedOffset = double(b.embedOffset);
    Value_LastUsed = double(b.lastUsed);
    Value_UsedBlocks = double(b.usedBlocks);
    Value_TotalBlocks = double(b.totalBlocks);
    Value_AllocationSectors = b.allocationSectors;
    // Total is above 0 once ReadBoundaryLine has accepted the line, so the divisions by Value_Max
    // below are defined.
    Value_Max = Value_TotalBlocks + Value_Additional;
    Value_Megs = std::ceil(Value_TotalBlocks * Value_BlockSize / kMB);
    // Without this, moving the slider would run Size_Slider_ValueChanged and mark an untouched
    // size as changed.
    autoaction = true;
    Size_EditField->setText(Number(Value_Megs));
    // Rounded up so the slider's lowest position still holds the used blocks: 305 used of 1000
    // gives 31, not 30.
    Size_Slider->setMinimum(int(std::ceil(Value_UsedBlocks * 100 / Value_Max)));
    Size_Slider->setMaximum(100);
    Size_Slider->setValue(int(std::ceil(Value_TotalBlocks * 100 / Value_Max)));
    autoaction = false;
    buttons[0]->Disable(false);
}

// Keeps the first reason and drops later ones. The message is left to the timer because
// Constructor can refuse before exec runs; it then opens from the event loop, over the shown
// dialog.
void gDriveResizeVolumeWindow::Refuse(const QString& why)
{
    if (!Value_Refusal.isEmpty())
        return;
    Value_Refusal = why;
    buttons[0]->Disable(true);
    Application_Log(QStringLiteral("Resize of ") + thedrive + QStringLiteral(" refused: ") + why);
    refusalTimer_.start(100);
}

void gDriveResizeVolumeWindow::Size_Slider_ValueChanged()
{
    try {
        // When code moves the slider, the handler must stop here: its whole percent would
        // otherwise overwrite the more exact size typed in the field.
        if (autoaction)
            return;
        autoaction = true;
        Value_Changed = true;
        // At 50 percent of 2000000 blocks of 512 bytes this is 488.28, shown as 489. At 100
        // percent the rounding can pass the real maximum, which CloseRules cuts back.
        Value_Megs = std::ceil(Size_Slider->value() / 100.0 * Value_Max * Value_BlockSize / kMB);
        Size_EditField->setText(Number(Value_Megs));
        autoaction = false;
    } catch (...) {
        Application_BetaError(QStringLiteral("DRVW/SS/VC"));
    }
}

void gDriveResizeVolumeWindow::Size_EditField_KeyDown()
{
    // Called by the event filter on a key press, before the field has handled the key.
    Value_Changed = true;
}

void gDriveResizeVolumeWindow::Size_EditField_TextEdited()
{
    try {
        // The conversion below divides by Value_Max and Value_BlockSize, so typing has no effect
        // here until both are known.
        if (autoaction || closing || Value_Max <= 0 || Value_BlockSize <= 0)
            return;
        autoaction = true;
        // The largest size in whole MB as the slider's end shows it (rounded
        // up); the close rules then take exactly the largest size.
        const double most = std::ceil(Value_Max * Value_BlockSize / kMB);
        if (gDrive_Val(Size_EditField->text()) > most)
            Size_EditField->setText(Number(most));
        // A size below the used one stays while it is typed (it may be the
        // start of a larger one); leaving the field raises it.
        Value_Megs = gDrive_Val(Size_EditField->text());
        // 500 MB of a 2000000-block maximum at 512 bytes is 51.2 percent, so the slider goes to 51
        // while Value_Megs keeps 500. The cap of 1000 keeps the cast in range; QSlider then limits
        // the value to its own maximum.
        Size_Slider->setValue(int(std::min(Value_Megs * kMB / Value_BlockSize * 100 / Value_Max, 1000.0)));
        autoaction = false;
    } catch (...) {
        autoaction = false;
        Application_BetaError(QStringLiteral("DRVW/SEF/TE"));
    }
}

// Commits the typed size, bringing it between the used size and the largest size, both in whole MB
// rounded up. Runs when the field loses focus and before a button or the Return key acts.
void gDriveResizeVolumeWindow::Size_EditField_LostFocus()
{
    try {
        // A window that is closing takes the focus away too; by then CloseRules has used
        // Value_Megs.
        if (autoaction || closing)
            return;
        autoaction = true;
        // 300000 used blocks of 512 bytes are 146.48 MB, so a typed 146 becomes 147.
        const double minimum = Value_UsedBlocks * Value_BlockSize / kMB;
        if (gDrive_Val(Size_EditField->text()) < minimum)
            Size_EditField->setText(Number(std::ceil(minimum)));
        if (Value_Max > 0 && Value_BlockSize > 0 &&
            gDrive_Val(Size_EditField->text()) > std::ceil(Value_Max * Value_BlockSize / kMB))
            Size_EditField->setText(Number(std::ceil(Value_Max * Value_BlockSize / kMB)));
        Value_Megs = gDrive_Val(Size_EditField->text());
        // Before the boundary line there is no largest size to measure against.
        if (Value_Max > 0 && Value_BlockSize > 0) {
            const double percent = Value_Megs * kMB / Value_BlockSize * 100 / Value_Max;
            Size_Slider->setValue(int(std::min(percent, 1000.0)));
        }
        autoaction = false;
    } catch (...) {
        autoaction = false;
        Application_BetaError(QStringLiteral("DRVW/SEF/LF"));
    }
}

bool gDriveResizeVolumeWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Size_EditField) {
        if (event->type() == QEvent::KeyPress)
            Size_EditField_KeyDown();
        else if (event->type() == QEvent::FocusOut)
            Size_EditField_LostFocus();
    }
    // The filter just watches: the base result is returned so that the field still receives its
    // keys and focus changes.
    return QDialog::eventFilter(watched, event);
}

void gDriveResizeVolumeWindow::keyPressEvent(QKeyEvent* event)
{
    try {
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (buttons[0]->flag_enabled) {
                // Return does not move the focus out of the field, so the typed size has to be
                // committed here before closing.
                Size_EditField_LostFocus();
                CloseWith(true);
            }
        } else if (key == Qt::Key_Escape) {
            CloseWith(false);
        } else if (event->text() == QLatin1String("?")) {
            FS_ShowHelp(myurl);
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("DRVW/E/KD"));
    }
    // QDialog's own key handling is not called, so Return and Escape act just as written above.
    event->accept();
}

void gDriveResizeVolumeWindow::closeEvent(QCloseEvent* event)
{
    // The dialog has to stay until the shell has ended; FinishClose takes it down then.
    event->ignore();
    CloseWith(false);
}

void gDriveResizeVolumeWindow::reject()
{
    // Sends QDialog's own way of cancelling through the same steps, so that the shell is stopped
    // first.
    CloseWith(false);
}

void gDriveResizeVolumeWindow::CloseWith(bool start)
{
    // The first close decides: a later call cannot change success or the computed size.
    if (closing)
        return;
    // Has to be set before CloseRules, which rounds the size for a confirmed close and not for a
    // cancelled one.
    success = start;
    CloseRules();
    refusalTimer_.stop();
    // The query only reads the volume: interrupt it and wait for its bash.
    gDriveMountShells::StopShell(gAuthenticatedShell1);
    closeWait_->Start();
}

// Settles Value_NewBlocks, Value_Changed and Value_Defrag. A confirmed close can still end with
// Value_Changed false, so the caller has to look at both it and success.
void gDriveResizeVolumeWindow::CloseRules()
{
    // Shown sizes are rounded up, so the result can pass the limit: 977 MB is 2000896 blocks of
    // 512 where the maximum may be 2000000, and is cut to that.
    double newBlocks = Value_BlockSize > 0 ? Value_Megs * kMB / Value_BlockSize : 0;
    if (newBlocks < Value_UsedBlocks) {
        newBlocks = Value_UsedBlocks;
        Value_Changed = false;
    } else if (newBlocks > Value_Max) {
        newBlocks = Value_Max;
    }
    Value_NewBlocks = newBlocks;
    if (Value_Changed && success) {
        if (!Value_Refusal.isEmpty() || Value_Max <= 0) {
            Value_Changed = false;
        } else {
            const std::optional<qint64> rounded =
                A::RoundNewSize(Whole(newBlocks), Whole(Value_UsedBlocks), Whole(Value_Max), Value_BlockSize,
                                Value_AllocationSectors);
            // No multiple of the rounding unit fits between the used size and the maximum, so the
            // volume is left as it is.
            if (!rounded) {
                Value_Changed = false;
            } else {
                Value_NewBlocks = double(*rounded);
                // Tested with the rounded size, because rounding down can bring the new end into
                // the margin behind the used area.
                if (A::NeedsDefragment(*rounded, Whole(Value_TotalBlocks), Whole(Value_LastUsed), Value_BlockSize,
                                       Value_AllocationSectors))
                    Value_Defrag = true;
            }
        }
    }
    // Set last; from here the other handlers see it and leave the results alone.
    closing = true;
}

void gDriveResizeVolumeWindow::FinishClose()
{
    // Calling done() ends exec. If the dialog is not visible there is nothing to end, and
    // Constructor skips exec after checking Finished().
    if (isVisible())
        QDialog::done(success ? QDialog::Accepted : QDialog::Rejected);
}
