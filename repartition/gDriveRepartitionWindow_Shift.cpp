// Shifting the selected partition into the neighbouring free space: the shift
// dialog, the unmount, then Slabshift moves the entry's blocks; only once
// Slabshift's own completion line for the whole count has come are the
// unmount and the map rewrite (delete, create at the new start with the old
// length, COMPLETED) queued. A "Slabcopy,Error," line, a missing completion
// line or a bash that ends early drops the chain with the map as it was, and
// the message says what is true of the data: nothing moved, or part of it at
// the new place (from the progress lines and the mover's record).
//
// Slabshift records a move it has begun until every unit is at its new
// place, and run again with the same arguments finishes it. Whenever the map
// has been read with no chain running, a recorded move of this disk whose
// entry the map still shows at the old place is told and offered to be
// finished: the same Slabshift line again, then the map rewrite as after a
// shift. Closing the window with such a move left says that the data is
// split between two places.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "dialogs/gDriveShiftPartitionWindow.h"
#include "dialogs/gPartitionLanguageStrings.h"
#include "platform/MoveRecords.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"

#include <QTimer>

namespace S = gOstrelleLanguageStrings;

namespace {

bool SameCaption(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

bool gDriveRepartitionWindow::ShiftAllowed(int index, bool up) const
{
    const int neighbour = up ? index - 1 : index + 1;
    if (!ValidEntry(index) || !ValidEntry(neighbour))
        return false;
    // Only an entry the map tool can create again with its type moves: never
    // free space, the map's own entry, drivers, EFI System or unknown types.
    const QString caption = List_Type.at(index);
    if (SameCaption(caption, S::kCaption_FreeSpace()) || TranslateFromStandard(caption).isEmpty())
        return false;
    return SameCaption(List_Type.at(neighbour), S::kCaption_FreeSpace()) && List_Length.at(neighbour) > 32;
}

void gDriveRepartitionWindow::Function_MovePartition()
{
    try {
        const int i = Device_PartitionSelected;
        const bool up = ShiftAllowed(i, true);
        const bool down = ShiftAllowed(i, false);
        if ((!up && !down) || Device_BlockSize <= 0)
            return;
        if (!Chain_Begin())
            return;
        gDriveShiftPartitionWindow sheet;
        sheet.Constructor(up, down, this);
        if (!sheet.success)
            return;
        const bool moveUp = sheet.Value_Direction == 0;
        if (moveUp ? !up : !down)
            return;
        if (!Chain_Unmount())
            return;

        Shift_Queue(i, moveUp ? List_Base.at(i - 1) : List_Base.at(i + 1) + List_Length.at(i + 1) - List_Length.at(i));
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Shift_Queue(int i, double start)
{
    const double base = List_Base.at(i);
    const double length = List_Length.at(i);
    List_PCommands << Chain_Delete(i)
                   << Chain_Create(start, length, Chain_EntryName(i, QStringLiteral("Partition")),
                                   TranslateFromStandard(List_Type.at(i)))
                   << QStringLiteral("q 0 0 0 0");
    // The move alone; the rest waits for its completion line.
    const QString arguments = QStringLiteral("/dev/r") + Device_Name + QLatin1Char(' ') + Chain_Number(length)
        + QLatin1Char(' ') + QString::number(Device_BlockSize) + QLatin1Char(' ') + Chain_Number(base)
        + QLatin1Char(' ') + Chain_Number(start);
    List_Commands << Chain_ProgramLine(QStringLiteral("Slabshift"), arguments, QString());
    shiftHeld_ = true;
    shiftCount_ = static_cast<qint64>(length);
    shiftLeft_ = start < base;
    shiftSource_ = static_cast<qint64>(base);
    shiftDestination_ = static_cast<qint64>(start);
    shiftMoved_ = false;
    Chain_Start();
    if (!ChainRunning())
        shiftHeld_ = false;
}

void gDriveRepartitionWindow::Shift_ReadProgress(const QList<QByteArray>& fields)
{
    // A MoveLeft line follows each chunk written; the first MoveRight line
    // may be of an empty chunk (0 done).
    if (fields.size() != 4)
        return;
    if (fields.at(1) == "MoveLeft" || (fields.at(1) == "MoveRight" && fields.at(2) != "0"))
        shiftMoved_ = true;
}

bool gDriveRepartitionWindow::Shift_Recorded(qint64 count, qint64 source, qint64 destination, bool* finished) const
{
    for (const platform::RecordedMove& m : platform::RecordedMoves(Device_Name)) {
        if (m.count == count && m.unitSize == Device_BlockSize && m.source == source && m.destination == destination) {
            if (finished)
                *finished = m.finished;
            return true;
        }
    }
    return false;
}

QString gDriveRepartitionWindow::Shift_StoppedMessage() const
{
    bool finished = false;
    const bool recorded = Shift_Recorded(shiftCount_, shiftSource_, shiftDestination_, &finished);
    if (recorded && finished)
        return gPartitionLanguageStrings::kText_ShiftMapNotRewritten();
    if (shiftMoved_)
        return gPartitionLanguageStrings::kText_ShiftStoppedPartly();
    return recorded ? gPartitionLanguageStrings::kText_ShiftStoppedAtStart()
                    : gPartitionLanguageStrings::kText_ShiftDidNotComplete();
}

// The entry a recorded move of this disk is of: at its old place, of its
// length, one the map tool can create again; -1 when there is none.
int gDriveRepartitionWindow::Shift_EntryOf(const platform::RecordedMove& m) const
{
    if (m.unitSize != Device_BlockSize || m.count <= 0)
        return -1;
    const int i = FirstEntryAt(static_cast<double>(m.source));
    if (i < 0 || static_cast<qint64>(List_Length.at(i)) != m.count || TranslateFromStandard(List_Type.at(i)).isEmpty())
        return -1;
    return i;
}

void gDriveRepartitionWindow::Shift_MapRead()
{
    // Asked once the bash that read the map has ended, outside its handler.
    QTimer::singleShot(0, this, [this] { Shift_OfferFinish(); });
}

void gDriveRepartitionWindow::Shift_OfferFinish()
{
    try {
        if (!MapRead() || ChainRunning() || !CloseRefusal().isEmpty() || closeApproved_)
            return;
        for (const platform::RecordedMove& m : platform::RecordedMoves(Device_Name)) {
            const int i = Shift_EntryOf(m);
            const QString key = QString::number(m.count) + QLatin1Char('-') + QString::number(m.source)
                + QLatin1Char('-') + QString::number(m.destination);
            if (i < 0 || shiftDeclined_.contains(key))
                continue;
            const bool finish = Global_Dialog(gBrandingGeneric::gQuestionButton(), gBrandingGeneric::gQuestionButtonMask(),
                                              m.finished ? gPartitionLanguageStrings::kText_ShiftMovedOffer()
                                                         : gPartitionLanguageStrings::kText_ShiftUnfinishedOffer(),
                                              true, myurl, this);
            if (!finish) {
                shiftDeclined_ << key;
                continue;
            }
            // The map is read again once the chain ends, and asks again then.
            if (!Chain_Begin() || !Chain_Unmount())
                return;
            Shift_Queue(i, static_cast<double>(m.destination));
            return;
        }
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Shift_BeforeClose()
{
    for (const platform::RecordedMove& m : platform::RecordedMoves(Device_Name)) {
        if (Shift_EntryOf(m) >= 0) {
            Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                          gPartitionLanguageStrings::kText_ShiftSplitOnClose(), false, myurl, this);
            return;
        }
    }
}
