// Deleting the selected entry: a confirmation, the unmount, then one map-tool
// run of "d" and "q"; the map is read again at COMPLETED.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"

namespace S = gOstrelleLanguageStrings;

bool gDriveRepartitionWindow::Deletable(int index) const
{
    // ValidEntry comes first so that an index such as -1 gives false before at() reads either
    // list. Free space is told by its caption, the map's own entry by the type string the map tool
    // printed.
    return ValidEntry(index) && List_Type.at(index).compare(S::kCaption_FreeSpace(), Qt::CaseInsensitive) != 0
        && List_TypeString.at(index).compare(QLatin1String("Apple_partition_map"), Qt::CaseInsensitive) != 0;
}

void gDriveRepartitionWindow::Function_DeletePartition()
{
    try {
        const int i = Device_PartitionSelected;
        // Setup_SelectRow offers the delete button by this same test, so a change to Deletable
        // alters both.
        if (!Deletable(i))
            return;
        if (!Chain_Begin())
            return;
        // Chain_Begin has emptied both queues, so declining here, or a failed unmount below,
        // leaves nothing queued.
        if (!Global_Dialog(gBrandingGeneric::gQuestionButton(), gBrandingGeneric::gQuestionButtonMask(),
                           S::kText_CannotBeUndone(), true, myurl, this))
            return;
        if (!Chain_Unmount())
            return;
        List_Commands << Chain_ToolLine(QStringLiteral("COMPLETED"));
        List_PCommands << Chain_Delete(i) << QStringLiteral("q 0 0 0 0");
        Chain_Start();
    } catch (...) {
        Global_DoNothing();
    }
}
