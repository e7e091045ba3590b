// Resizing the selected HFS+ volume together with its entry: the unmount, the
// resize dialog, the wrapper question, the automatic verify, the automatic
// defragment when used blocks lie where the new end goes, then the chain.
//
// Shrink: the engine first ("Extentor ... 7 <sectors> ; echo READYFORSHRINK"),
// the map rewrite only once the engine said "Resize,0,<sectors>" (Timer3),
// then the repair (REPAIR) on the entry found again at its start.
// Grow: the map rewrite first ("&& echo READYFOREXPAND", so only a written
// map), the engine only on the rewritten entry found at its start with the
// new length (FollowUp_Expand), then the repair once the engine said
// "Resize,0,<sectors>".
//
// Units: the map tool counts device blocks, the engine 512-byte sectors. The
// dialog hands back device blocks; the engine gets the same size times the
// sectors per device block, so the entry and the volume end at one place on
// 4096-byte devices as on 512-byte ones.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "dialogs/gDriveResizeLanguageStrings.h"
#include "dialogs/gDriveResizeVolumeWindow.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gResources.h"

#include <QList>

#include <cmath>

namespace S = gOstrelleLanguageStrings;
namespace RS = gDriveResizeLanguageStrings;

namespace {

bool SameCaption(const QString& caption, const QString& text)
{
    return caption.compare(text, Qt::CaseInsensitive) == 0;
}

void Tell(QWidget* parent, const QString& message)
{
    Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(), message, false, myurl,
                  parent);
}

} // namespace

void gDriveRepartitionWindow::Function_ResizePartition()
{
    try {
        const int i = Device_PartitionSelected;
        if (!ValidEntry(i) || !MapRead() || Device_BlockSize < 512 || Device_BlockSize % 512 != 0)
            return;
        if (!Chain_Begin())
            return;
        // The entry as it is now; the dialogs below run loops of their own.
        const double base = List_Base.at(i);
        const double length = List_Length.at(i);
        const QString caption = List_Type.at(i);
        const int entryNumber = List_Index.at(i);
        const bool hfs = SameCaption(caption, S::kCaption_AppleHFS());

        // 1, 2: the volume's name and the unmount.
        Stored_Volume = Chain_VolumeName(entryNumber);
        if (Stored_Volume.isEmpty())
            return;
        if (!Chain_Unmount())
            return;

        // 3: the free space after the entry can be grown into.
        double additional = 0;
        if (i < List_Type.size() - 1 && SameCaption(List_Type.at(i + 1), S::kCaption_FreeSpace()))
            additional = List_Length.at(i + 1);

        // 4: the new size, in device blocks.
        double embed = 0, newBlocks = 0, totalBlocks = 0;
        bool defrag = false;
        {
            gDriveResizeVolumeWindow dialog(this);
            dialog.Constructor(Stored_Volume, additional, double(Device_BlockSize), length, caption, this);
            if (!dialog.success || !dialog.Value_Changed) {
                Setup_SelectRow(Device_PartitionSelected);
                return;
            }
            embed = dialog.Value_EmbedOffset;
            newBlocks = dialog.Value_NewBlocks;
            totalBlocks = dialog.Value_TotalBlocks;
            defrag = dialog.Value_Defrag;
        }
        // The new entry lies inside the old one and the free space after it.
        if (!(newBlocks > 0) || embed < 0 || embed + newBlocks > length + additional) {
            Tell(this, RS::kText_ResizeNotPossible());
            return;
        }

        // 5: a volume inside an HFS wrapper loses its bootability.
        if (embed > 0
            && !Global_Dialog(iconaction(), iconactionmask(), S::kText_ThisOperationRemovesBootabilityOnTheSource(),
                              true, myurl, this))
            return;

        // 6: nothing is changed on a volume that does not verify.
        if (hfs && (!services().check || !services().check(Stored_Volume, 1, this))) {
            Tell(this, S::kText_UnableToContinue());
            return;
        }

        // 7: used blocks where the new end goes are moved first.
        if (defrag && (!services().defragment || !services().defragment(Stored_Volume, this))) {
            Tell(this, RS::kText_ResizeDefragmentFailed());
            return;
        }

        // 8: the map rewrite: the entry again, where the HFS+ volume starts.
        const double start = embed + base;
        List_PCommands << Chain_Delete(i)
                       << Chain_Create(start, newBlocks, Chain_EntryName(i, QStringLiteral("Partition")),
                                       TranslateFromStandard(caption))
                       << QStringLiteral("p 0 0 0 0") << QStringLiteral("q 0 0 0 0");

        // 9 to 11: the direction, an equal size taking the grow path.
        const qint64 sectors = qint64(std::floor(newBlocks)) * (Device_BlockSize / 512);
        Resize_Chain.active = true;
        Resize_Chain.shrink = newBlocks < totalBlocks;
        Resize_Chain.engine = hfs;
        Resize_Chain.start = start;
        Resize_Chain.newBlocks = std::floor(newBlocks);
        Resize_Chain.sectors = sectors;
        const QString size = QStringLiteral(" 7 ") + QString::number(sectors);
        if (Resize_Chain.shrink) {
            List_Commands << Chain_ProgramLine(QStringLiteral("Extentor"), QStringLiteral("/dev/r") + Stored_Volume + size,
                                               QStringLiteral("READYFORSHRINK"));
            Stored_Command = Chain_ToolLine(QStringLiteral("REPAIR"));
            if (Stored_Command.isEmpty())
                List_Commands.clear();  // Chain_Start drops what cannot be built
        } else {
            Stored_Command = hfs ? Chain_ProgramLine(QStringLiteral("Extentor"),
                                                     QStringLiteral("/dev/r") + Device_Name + QStringLiteral("s#") + size,
                                                     QStringLiteral("REPAIR"))
                                 : QStringLiteral("echo COMPLETED") + gSudoKill;
            Stored_Base = start;
            List_Commands << Chain_ToolLine(QStringLiteral("READYFOREXPAND"));
            if (Stored_Command.isEmpty())
                List_Commands.clear();
        }

        // 12.
        Chain_Start();
        if (!ChainRunning())
            Resize_Chain = ResizeChain();
    } catch (...) {
        Application_BetaError(QStringLiteral("DRW/M/FRP"));
    }
}

void gDriveRepartitionWindow::Resize_ReadLine(const QByteArray& body)
{
    if (!Resize_Chain.active || !body.startsWith("Resize,"))
        return;
    // "Resize,<result>,<sectors>": done only with result 0 and the size asked for.
    const QList<QByteArray> fields = body.split(',');
    Resize_Chain.engineDone = fields.size() == 3 && fields.at(1) == "0"
        && fields.at(2) == QByteArray::number(Resize_Chain.sectors);
}

bool gDriveRepartitionWindow::Resize_MayRewriteMap() const
{
    return !Resize_Chain.active || (Resize_Chain.shrink && Resize_Chain.engineDone);
}

bool gDriveRepartitionWindow::Resize_EntryMatches(int entry) const
{
    if (!Resize_Chain.active)
        return true;
    return MapRead() && ValidEntry(entry) && List_Base.at(entry) == Resize_Chain.start
        && List_Length.at(entry) == Resize_Chain.newBlocks;
}

bool gDriveRepartitionWindow::Resize_BeforeRepair()
{
    if (!Resize_Chain.active)
        return true;
    const ResizeChain chain = Resize_Chain;
    Resize_Chain = ResizeChain();
    if (!chain.shrink) {
        // The held engine line ran: repair only a volume that grew.
        if (chain.engine && !chain.engineDone) {
            Stored_Volume.clear();
            Chain_Drop(RS::kText_ResizeGrowFailed());
            return false;
        }
        return true;
    }
    // The rewrite may have numbered the entry anew: find it by its start.
    Resize_Chain = chain;
    const int n = FirstEntryAt(chain.start);
    const QString volume = n >= 0 && Resize_EntryMatches(n) ? Chain_VolumeName(List_Index.at(n)) : QString();
    Resize_Chain = ResizeChain();
    if (volume.isEmpty()) {
        Stored_Volume.clear();
        Chain_Drop(RS::kText_ResizeMapFailed());
        return false;
    }
    Stored_Volume = volume;
    return true;
}

QString gDriveRepartitionWindow::Resize_FailureMessage(const QString& detail) const
{
    if (!Resize_Chain.active)
        return QString();
    QString sentence = detail;
    if (sentence.startsWith(QLatin1String("FATALDISKERROR:")))
        sentence = sentence.mid(15).trimmed();
    return (Resize_Chain.shrink ? RS::kText_ResizeEngineFailed() : RS::kText_ResizeGrowFailed())
        + QStringLiteral("\r\r") + sentence;
}
