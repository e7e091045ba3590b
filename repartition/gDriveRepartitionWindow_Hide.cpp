// Hiding the selected HFS entry or revealing a hidden one: the unmount, then
// one map-tool run that deletes the entry and creates it again at the same
// start with the same length and the other type ("d", "C", "q"), so the tool
// keeps the entry's unique GUID and attributes; the map is read again at
// COMPLETED.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"

namespace S = gOstrelleLanguageStrings;

void gDriveRepartitionWindow::Function_HidePartition()
{
    try {
        const int i = Device_PartitionSelected;
        if (!ValidEntry(i))
            return;
        const bool hidden = List_Type.at(i).compare(S::kCaption_Hidden(), Qt::CaseInsensitive) == 0;
        const bool hfs = List_Type.at(i).compare(S::kCaption_AppleHFS(), Qt::CaseInsensitive) == 0;
        const QString argument = TranslateFromStandard(hidden ? S::kCaption_AppleHFS() : S::kCaption_Hidden());
        if ((!hidden && !hfs) || argument.isEmpty())
            return;
        if (!Chain_Begin())
            return;
        if (!Chain_Unmount())
            return;
        List_Commands << Chain_ToolLine(QStringLiteral("COMPLETED"));
        const QString name = Chain_EntryName(i, hidden ? QStringLiteral("Partition") : QStringLiteral("Hidden"));
        List_PCommands << Chain_Delete(i) << Chain_Create(List_Base.at(i), List_Length.at(i), name, argument)
                       << QStringLiteral("q 0 0 0 0");
        Chain_Start();
    } catch (...) {
        Global_DoNothing();
    }
}
