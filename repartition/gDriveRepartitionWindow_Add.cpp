// Adding a partition in the selected free space: the new partition dialog,
// the unmount, then the create chain (ADDPARTITIONCREATED, ADDPARTITIONMAPPED
// and ADDPARTITIONFORMATTED follow-ups are in gDriveRepartitionWindow_Shell.cpp).
// The size is taken in whole blocks and never past the free space; a free
// space under 32 MB and a name the format does not take are refused before
// anything runs.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "dialogs/gDriveNewPartitionWindow.h"
#include "dialogs/gPartitionLanguageStrings.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"

#include <cmath>

namespace S = gOstrelleLanguageStrings;

namespace {
bool SameCaption(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
}  // namespace

QString gDriveRepartitionWindow::CreatedCaption() const
{
    return Created_Format == 0 ? S::kCaption_AppleHFS() : S::kCaption_MSDOS();
}

void gDriveRepartitionWindow::Function_AddPartition()
{
    try {
        const int i = Device_PartitionSelected;
        if (!ValidEntry(i) || !SameCaption(List_Type.at(i), S::kCaption_FreeSpace()) || Device_BlockSize <= 0)
            return;
        const double freeBlocks = List_Length.at(i);
        const double freeBytes = freeBlocks * Device_BlockSize;
        if (freeBytes < gDriveNewPartitionWindow::kMinimumMB * 1024 * 1024) {
            Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                          gPartitionLanguageStrings::kText_FreeSpaceTooSmall(), false, myurl, this);
            return;
        }
        if (!Chain_Begin())
            return;
        gDriveNewPartitionWindow dialog(this);
        dialog.Constructor(Device_Kind, freeBytes);
        if (!dialog.success)
            return;
        // Whole blocks, never more than the free space holds.
        const double length = std::min(std::floor(dialog.Value_Size / Device_BlockSize), freeBlocks);
        const qint32 format = dialog.Value_Format;
        const QString typeArgument = TranslateFromStandard(format == 0 ? S::kCaption_AppleHFS() : S::kCaption_MSDOS());
        if (length < 1 || typeArgument.isEmpty()
            || !gDriveNewPartitionWindow::NameProblem(format, dialog.Value_Name).isEmpty())
            return;
        if (!Chain_Unmount())
            return;

        Created_Start = static_cast<qint64>(List_Base.at(i));
        Created_Length = static_cast<qint64>(length);
        Created_Icon = dialog.Value_Icon;
        Created_Format = format;
        Created_Name = dialog.Value_Name;
        Created_DevEntry.clear();
        List_PCommands << Chain_Create(List_Base.at(i), length, QStringLiteral("Partition"), typeArgument)
                       << QStringLiteral("q 0 0 0 0");
        List_Commands << Chain_ToolLine(QStringLiteral("ADDPARTITIONCREATED"));
        Chain_Start();
    } catch (...) {
        Global_DoNothing();
    }
}
