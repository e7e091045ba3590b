// Shifting the selected partition into the neighbouring free space: the shift
// dialog, the unmount, then Slabshift moves the entry's blocks; only once
// Slabshift's own completion line for the whole count has come are the
// unmount and the map rewrite (delete, create at the new start with the old
// length, COMPLETED) queued. A "Slabcopy,Error," line, a missing completion
// line or a bash that ends early drops the chain with the map as it was.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "dialogs/gDriveShiftPartitionWindow.h"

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

        const double base = List_Base.at(i);
        const double length = List_Length.at(i);
        const double start = moveUp ? List_Base.at(i - 1) : List_Base.at(i + 1) + List_Length.at(i + 1) - length;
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
        shiftLeft_ = moveUp;
        Chain_Start();
        if (!ChainRunning())
            shiftHeld_ = false;
    } catch (...) {
        Global_DoNothing();
    }
}
