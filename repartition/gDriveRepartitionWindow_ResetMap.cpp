// Rebuilding the map over the whole disk under the scheme the user chooses:
// one run of that scheme's map tool ("i", "s", one "C" per entry kept, "q");
// the map is read again at COMPLETED. The initialise comes first: a map tool
// refuses every other command on a damaged map until it has started afresh.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "repartition/ChooseFormat.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gDialogWindow.h"
#include "windowkit/gResources.h"

#include <QApplication>
#include <QKeyEvent>

#include <cmath>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

namespace {

// While it lives, Return and Enter do not accept the message dialog: a
// question whose safe answer is Cancel gets it by default.
class ReturnDoesNotAccept : public QObject {
public:
    ReturnDoesNotAccept() { qApp->installEventFilter(this); }
    ~ReturnDoesNotAccept() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* widget = qobject_cast<QWidget*>(watched);
        return (key == Qt::Key_Return || key == Qt::Key_Enter) && widget
            && qobject_cast<gDialogWindow*>(widget->window());
    }
};

}  // namespace

// The blocks a GUID partition table keeps at the end of a disk: its backup
// entry array (128 entries of 128 bytes) and its backup header.
qint64 gDriveRepartitionWindow::GuidBackupBlocks() const
{
    const qint64 bs = Device_BlockSize > 0 ? Device_BlockSize : 512;
    return 1 + (128 * 128 + bs - 1) / bs;
}

void gDriveRepartitionWindow::Function_ResetMap()
{
    try {
        // Only a whole listing can be carried into a new map (Chain_Begin).
        if (!Chain_Begin())
            return;
        ChooseFormat chooser(this);
        chooser.Constructor(Device_Kind, this);
        if (!chooser.result) {
            Setup_Title();
            return;
        }
        // The disk's whole blocks: a part block at its end is no block.
        const double total = std::floor(Device_TotalBlocks);
        QString scheme;
        if (chooser.form != 0) {
            if (Device_Kind.compare(QLatin1String("Apple_partition_scheme"), Qt::CaseInsensitive) == 0) {
                for (int i = static_cast<int>(List_Type.size()) - 1; i >= 0; --i) {
                    if (!ValidEntry(i) || List_Type.at(i).isEmpty()
                        || List_Type.at(i).compare(S::kCaption_FreeSpace(), Qt::CaseInsensitive) == 0)
                        continue;
                    const qint64 room = static_cast<qint64>(total) - static_cast<qint64>(List_Base.at(i) + List_Length.at(i));
                    if (room < GuidBackupBlocks()) {
                        QString message = S::kText_GUIDConversionWillLoseData();
                        message.replace(QLatin1String("18k"),
                                        Stream_FormatByteCount(static_cast<double>(GuidBackupBlocks()) * Device_BlockSize));
                        Global_Dialog(iconaction(), iconactionmask(), message, false, myurl, this);
                        return;
                    }
                    break;
                }
            }
            scheme = QStringLiteral("GUID_partition_scheme");
        } else {
            for (const QString& caption : List_Type) {
                if (caption.compare(S::kCaption_MSDOS(), Qt::CaseInsensitive) == 0) {
                    Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                                  S::kText_UnsupportedPartitionType(), false, myurl, this);
                    return;
                }
            }
            scheme = QStringLiteral("Apple_partition_scheme");
        }

        // What the new scheme cannot carry is named before anything is written.
        const QString oldKind = Device_Kind;
        Device_Kind = scheme;
        QStringList creates;
        QStringList lost;
        for (int i = 0; i < List_Type.size(); ++i) {
            if (!ValidEntry(i))
                continue;
            const QString argument = TranslateFromStandard(List_Type.at(i));
            const bool free = List_Type.at(i).compare(S::kCaption_FreeSpace(), Qt::CaseInsensitive) == 0
                || List_TypeString.at(i).isEmpty();
            const bool ownMap = List_TypeString.at(i).compare(QLatin1String("Apple_partition_map"), Qt::CaseInsensitive) == 0;
            if (!argument.isEmpty() && argument != QLatin1String("Apple_Free"))
                creates << Chain_Create(List_Base.at(i), List_Length.at(i), QStringLiteral("Partition"), argument);
            else if (!free && !ownMap)
                lost << QStringLiteral("/dev/") + Device_Name + QLatin1Char('s') + QString::number(List_Index.at(i))
                        + QStringLiteral(" (") + (List_Type.at(i).isEmpty() ? List_TypeString.at(i) : List_Type.at(i))
                        + QLatin1Char(')');
        }
        Device_Kind = oldKind;
        if (!lost.isEmpty()) {
            QString question = R::kText_RebuildDropsEntries();
            question.replace(QLatin1String("#list"), lost.join(QLatin1Char('\r')));
            ReturnDoesNotAccept cancelByDefault;
            if (!Global_Dialog(gBrandingGeneric::gQuestionButton(), gBrandingGeneric::gQuestionButtonMask(), question,
                               true, myurl, this))
                return;
        }

        if (!Chain_Unmount())
            return;
        kindBeforeRebuild_ = oldKind;
        Device_Kind = scheme;
        const QString size = QStringLiteral("s ") + Chain_Number(total) + QStringLiteral(" 0 0 0");
        List_Commands << Chain_ToolLine(QStringLiteral("COMPLETED"));
        List_PCommands << QStringLiteral("i 0 0 0 0") << size << creates << QStringLiteral("q 0 0 0 0");
        Chain_Start();
        if (!ChainRunning()) {
            Device_Kind = oldKind;
            kindBeforeRebuild_.clear();
        }
        Setup_Title();
    } catch (...) {
        Global_DoNothing();
    }
}
