// The window's conversation with its privileged shell: one shell line per
// authenticated bash, one map-tool command per prompt, the map listing, the
// markers and their follow-ups, and how a chain is started, dropped and
// ended.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/gDriveFunctions.h"
#include "platform/DriveQueries.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "dialogs/gPartitionLanguageStrings.h"
#include "repartition/PartitionProgressWindow.h"
#include "repartition/gChainMarkers.h"
#include "repartition/gMapRowCanvas.h"
#include "dialogs/gDriveResizeLanguageStrings.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "shell/gPrivilegedShell.h"
#include "shell/mount/gDriveMountShells.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gResources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <optional>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

namespace {

const QByteArray kCommand = "Mapsmith,Command";
const QByteArray kStart = "Mapsmith,Partition,Start";
const QByteArray kFinished = "Mapsmith,Partition,Finished";
const QByteArray kEntry = "Mapsmith,Partition,";
const QByteArray kCannotOpen = "Mapsmith,Error,Cannot Open";
const QByteArray kMapError = "Mapsmith,Error,";
const QByteArray kMapsmith = "Mapsmith,";
const QByteArray kNote = "Mapsmith,Note,";

// The line as a tool wrote it: one leading line feed (the end of the line
// before) and its own line end taken off.
QByteArray Body(const QByteArray& line)
{
    QByteArray body = line;
    if (body.startsWith('\n'))
        body.remove(0, 1);
    while (body.endsWith('\r') || body.endsWith('\n'))
        body.chop(1);
    return body;
}

// A whole decimal number, nothing else.
std::optional<qint64> WholeNumber(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    return text.toLongLong();
}

}  // namespace

// ------------------------------------------------------------------ bashes

void gDriveRepartitionWindow::StartBash()
{
    try {
        if (!gAuthenticatedShell1 || bashRunning_)
            return;
        bashRunning_ = true;
        bashReady_ = false;
        bashMarker_ = false;
        bashExpects_.clear();
        bashMapTool_ = false;
        bashToolSpoke_ = false;
        bashPrompted_ = false;
        bashQuitSent_ = false;
        quitTool_ = false;
        gAuthenticatedShell1->Initialise();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::gAuthenticatedShell1_ReadyToStart()
{
    try {
        bashReady_ = true;
        if (List_Commands.isEmpty()) {
            // Nothing is left to run in this bash (its chain was dropped):
            // end it rather than leave it waiting.
            gAuthenticatedShell1->Cancel();
            return;
        }
        const QString line = List_Commands.takeFirst();
        const QString tools = platform::SupportFolderShellPrefix();
        bashMapTool_ = line.contains(tools + QStringLiteral("Tablewright ")) || line.contains(tools + QStringLiteral("Mapwright "));
        bashExpects_ = gChainMarkers::OfLine(line, gSudoKill);
        gAuthenticatedShell1->WriteLine(line);
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::gAuthenticatedShell1_GotLine(const QByteArray& line)
{
    // A handler that opens a modal window (the Windows warning) runs a nested
    // event loop: lines that arrive meanwhile wait until it has returned, so
    // they are handled in order and the lists stay in step.
    if (handlingLine_) {
        deferredLines_.push_back(line);
        return;
    }
    handlingLine_ = true;
    try {
        HandleLine(line);
        while (!deferredLines_.isEmpty())
            HandleLine(deferredLines_.takeFirst());
    } catch (...) {
        Global_DoNothing();
    }
    deferredLines_.clear();
    handlingLine_ = false;
    if (doneDeferred_) {
        doneDeferred_ = false;
        gAuthenticatedShell1_Done();
    }
}

void gDriveRepartitionWindow::HandleLine(const QByteArray& line)
{
    const QByteArray body = Body(line);
    if (body.isEmpty())
        return;
    if (body.startsWith(kMapsmith))
        bashToolSpoke_ = true;

    // Markers: whole lines only, and only the one the running step echoes,
    // once, after its map tool (if any) has been sent its last command.
    if (gChainMarkers::IsMarker(body)) {
        if (!chainRunning_ || chainDropped_ || cannotOpen_ || bashMarker_ || body != bashExpects_
            || (bashMapTool_ && !bashQuitSent_)) {
            Application_Log(QStringLiteral("Not this step's marker, ignored: ") + QString::fromLatin1(body));
            return;
        }
        bashMarker_ = true;
        if (body == "COMPLETED")
            ArmTimer(timer1);
        else if (body == "REPAIR")
            ArmTimer(Timer6);
        else if (body == "READYFORSHRINK")
            ArmTimer(Timer3);
        else if (body == "READYFOREXPAND")
            FollowUp_Expand();
        else if (body == "ADDPARTITIONCREATED")
            FollowUp_AddCreated();
        else if (body == "ADDPARTITIONMAPPED")
            FollowUp_AddMapped();
        else {
            addFormatQueued_ = false;
            ArmTimer(Timer2);
        }
        return;
    }

    if (body == kCannotOpen) {
        cannotOpen_ = true;
        gAuthenticatedShell1->KillYourself();
        List_Commands.clear();
        List_PCommands.clear();
        Stored_Command.clear();
        Stored_Base = 0;
        for (QTimer* t : {&timer1, &Timer2, &Timer3, &Timer6, &TimerDrop})
            t->stop();
        ArmTimer(Timer4);
        return;
    }
    if (cannotOpen_)
        return;
    if (body.startsWith(kNote)) {
        // What the tool noticed (a damaged map, its backup copy used): told
        // once, when the map has been read. How an edit's run found the map
        // before it changed it is left to the read that follows the edit.
        if (chainRunning_ && !bashPrompted_)
            return;
        const QString note = QString::fromUtf8(body.mid(kNote.size()));
        if (!note.isEmpty() && !toolNotes_.contains(note))
            toolNotes_ << note;
        return;
    }
    Resize_ReadLine(body);
    if (HandleFailureLine(body))
        return;
    if (body.startsWith("Slabcopy,Move")) {
        BlockMoveProgress(body);
        return;
    }
    if (body == kCommand) {
        bashPrompted_ = true;
        if (quitTool_ || chainDropped_) {
            // After a refused command the run ends here; the tool writes
            // nothing once it has refused a command.
            quitTool_ = true;
            bashQuitSent_ = true;
            gAuthenticatedShell1->WriteLine(QStringLiteral("q 0 0 0 0"));
        } else if (!List_PCommands.isEmpty() && bashMapTool_ && !bashQuitSent_) {
            const QString command = List_PCommands.takeFirst();
            if (command.startsWith(QLatin1Char('q'))) {
                bashQuitSent_ = true;
                // The run's commands end with its "q": anything still queued
                // would be answered to the wrong run.
                if (!List_PCommands.isEmpty())
                    Chain_Drop(R::kText_OperationStopped());
            }
            gAuthenticatedShell1->WriteLine(command);
        } else {
            // The tool asks for more than was queued: out of step. Its input
            // is cut, so it ends without writing anything.
            Chain_Drop(R::kText_OperationStopped());
            gAuthenticatedShell1->Cancel();
        }
        return;
    }
    if (body == kStart) {
        EmptyLists();
        listingOpen_ = true;
        listingBad_ = false;
        return;
    }
    if (body == kFinished) {
        if (!listingOpen_)
            return;
        listingOpen_ = false;
        Sort_Arrays();
        mapRead_ = !listingBad_;
        Setup_GraphicsPositions();
        return;
    }
    if (body.startsWith(kEntry)) {
        HandleEntryLine(body);
        return;
    }
}

void gDriveRepartitionWindow::HandleEntryLine(const QByteArray& body)
{
    if (!listingOpen_)
        return;
    // Mapsmith,Partition,number,type,name,start,length: seven fields, the
    // numbers whole; the tools keep commas in a name (and only there), so
    // the two numbers are the last two fields and the name is what lies
    // between the type and them. A line that is not so is no entry, and the
    // listing it belongs to is incomplete.
    const QList<QByteArray> fields = body.split(',');
    const qsizetype n = fields.size();
    const std::optional<qint64> number = n >= 7 ? WholeNumber(fields.at(2)) : std::nullopt;
    const std::optional<qint64> start = n >= 7 ? WholeNumber(fields.at(n - 2)) : std::nullopt;
    const std::optional<qint64> length = n >= 7 ? WholeNumber(fields.at(n - 1)) : std::nullopt;
    if (!number || !start || !length || *number > 0x7FFFFFFF) {
        listingBad_ = true;
        return;
    }
    const QString type = QString::fromUtf8(fields.at(3));
    const QString name = QString::fromUtf8(fields.mid(4, n - 6).join(','));
    const QString caption = TranslateToStandard(type);
    List_Base.push_back(static_cast<double>(*start));
    List_Index.push_back(static_cast<qint32>(*number));
    List_Length.push_back(static_cast<double>(*length));
    List_Name.push_back(name);
    List_Type.push_back(caption);
    List_TypeString.push_back(type);
}

bool gDriveRepartitionWindow::HandleFailureLine(const QByteArray& body)
{
    if (body.startsWith(kMapError)) {
        const QString detail = QString::fromUtf8(body.mid(kMapError.size()));
        // A shrink whose engine has made the volume smaller: the map rewrite
        // is what failed, and the volume is not as it was.
        const bool shrunk = Resize_Chain.active && Resize_Chain.shrink && Resize_Chain.engineDone;
        const QString lead = !chainRunning_ ? UnableToReadMapText()
            : shrunk                        ? gDriveResizeLanguageStrings::kText_ResizeMapFailed()
                                            : R::kText_MapToolRefused();
        Chain_Drop(lead + QStringLiteral("\r\r") + detail);
        quitTool_ = true;
        return true;
    }
    bool failed = body.startsWith("Slabcopy,Error,") || body.startsWith("FATALDISKERROR:") || body.startsWith("ERROR,");
    if (!failed && body.startsWith("Resize,")) {
        const QList<QByteArray> fields = body.split(',');
        failed = fields.size() < 2 || gDrive_Val(QString::fromUtf8(fields.at(1))) != 0;
    }
    if (!failed)
        return false;
    const QString resize = Resize_FailureMessage(QString::fromUtf8(body));
    Chain_Drop(shiftHeld_ ? Shift_StoppedMessage()
               : resize.isEmpty() ? S::kText_UnableToContinue()
                                  : resize);
    return true;
}

void gDriveRepartitionWindow::BlockMoveProgress(const QByteArray& body)
{
    const QList<QByteArray> fields = body.split(',');
    const double done = fields.size() > 2 ? gDrive_Val(QString::fromUtf8(fields.at(2))) : 0;
    const double total = fields.size() > 3 ? gDrive_Val(QString::fromUtf8(fields.at(3))) : 0;
    QString message = S::kText_Processing88of99();
    const qsizetype at88 = message.indexOf(QLatin1String("88"));
    const QString doneText = Stream_FormatByteCount(done * Device_BlockSize);
    if (at88 >= 0)
        message.replace(at88, 2, doneText);
    const qsizetype at99 = message.indexOf(QLatin1String("99"), at88 >= 0 ? at88 + doneText.size() : 0);
    if (at99 >= 0)
        message.replace(at99, 2, Stream_FormatByteCount(total * Device_BlockSize));
    Progress_Message(message);
    Progress_Update(total > 0 ? static_cast<qint32>(done * 100 / total) : 0);
    if (shiftHeld_) {
        Shift_ReadProgress(fields);
        FollowUp_ShiftMoved(body);
    }
}

void gDriveRepartitionWindow::gAuthenticatedShell1_Done()
{
    if (handlingLine_) {
        doneDeferred_ = true;
        return;
    }
    try {
        bashRunning_ = false;
        if (cannotOpen_) {
            if (closeWhenIdle_)
                FinishClose();
            return;
        }
        if (chainDropped_) {
            ArmTimer(TimerDrop);
            return;
        }
        const bool active = chainRunning_ || mapReading_;
        const QString stopped = chainRunning_ ? R::kText_OperationStopped() : UnableToReadMapText();
        if (!bashReady_ && active) {
            // The handshake never passed: no password, or no bash.
            Chain_Drop(R::kText_NoPassword());
            return;
        }
        if (bashMapTool_ && !bashQuitSent_) {
            // The map tool ended before it was given all its commands.
            Chain_Drop(bashToolSpoke_ ? stopped : R::kText_ToolNotFound());
            return;
        }
        if (!List_Commands.isEmpty()) {
            StartBash();
            return;
        }
        if (mapReading_) {
            mapReading_ = false;
            if (!mapRead_)
                Chain_Drop(bashToolSpoke_ ? UnableToReadMapText() : R::kText_ToolNotFound());
            else {
                ShowToolNotes();
                if (!chainRunning_)
                    Shift_MapRead();
            }
            return;
        }
        if (chainRunning_ && !bashMarker_) {
            QString notFormatted = R::kText_NewPartitionNotFormatted();
            notFormatted.replace(QLatin1String("#volume"), QStringLiteral("/dev/") + Created_DevEntry);
            Chain_Drop(shiftHeld_ ? Shift_StoppedMessage()
                       : addFormatQueued_ ? notFormatted
                       : bashMapTool_ && !bashToolSpoke_ ? R::kText_ToolNotFound()
                                                         : R::kText_OperationStopped());
        }
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::ShowToolNotes()
{
    if (toolNotes_.isEmpty())
        return;
    const QString message = R::kText_MapToolNotes() + QStringLiteral("\r") + toolNotes_.join(QLatin1Char('\r'));
    toolNotes_.clear();
    Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(), message, false, myurl, this);
}

QString gDriveRepartitionWindow::UnableToReadMapText() const
{
    // After a chain the disk may have been changed: the read cannot say that
    // it was not.
    return readAfterChain_ ? R::kText_UnableToReadMapAgain() : R::kText_UnableToReadMap();
}

// ------------------------------------------------------------------ chains

bool gDriveRepartitionWindow::Chain_Begin()
{
    const bool busy = chainRunning_ || chainDropped_ || mapReading_ || bashRunning_ || cannotOpen_ || myprogress;
    if (busy) {
        Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                      R::kText_WaitUntilFinished(), false, myurl, this);
        return false;
    }
    if (!mapRead_) {
        // The lists hold no whole map (a read failed or is still arriving):
        // no edit may act on entries it has not seen.
        Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(), R::kText_MapNotRead(),
                      false, myurl, this);
        return false;
    }
    List_Commands.clear();
    List_PCommands.clear();
    // A resize that ended at COMPLETED (a volume that is not HFS+) leaves
    // nothing for the next chain to check against.
    Resize_Chain = ResizeChain();
    return true;
}

bool gDriveRepartitionWindow::Chain_Unmount()
{
    if (services().unmount && services().unmount(Device_Name, this))
        return true;
    Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(), S::kText_UnableToUnmount(),
                  false, myurl, this);
    return false;
}

void gDriveRepartitionWindow::Chain_Start()
{
    try {
        bool whole = !List_Commands.isEmpty();
        for (const QString& line : List_Commands)
            whole = whole && !line.isEmpty();
        for (const QString& command : List_PCommands)
            whole = whole && !command.isEmpty();
        if (!whole) {
            // A line could not be built (a name that is no device name):
            // nothing runs.
            List_Commands.clear();
            List_PCommands.clear();
            Stored_Command.clear();
            Stored_Base = 0;
            Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                          R::kText_OperationStopped(), false, myurl, this);
            return;
        }
        chainRunning_ = true;
        chainDropped_ = false;
        Progress_Open();
        StartBash();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Chain_Drop(const QString& message)
{
    Resize_Chain = ResizeChain();
    shiftHeld_ = false;
    addFormatQueued_ = false;
    List_Commands.clear();
    List_PCommands.clear();
    Stored_Command.clear();
    Stored_Base = 0;
    for (QTimer* t : {&timer1, &Timer2, &Timer3, &Timer6})
        t->stop();
    if (chainDropped_)
        return;  // the first reason is the one told
    chainDropped_ = true;
    dropMessage_ = message;
    if (!bashRunning_)
        ArmTimer(TimerDrop);
}

void gDriveRepartitionWindow::TimerDrop_Action()
{
    try {
        if (bashRunning_)
            return;  // its Done arms this again
        const bool wasChain = chainRunning_;
        chainRunning_ = false;
        // A rebuild that did not finish left the disk under its old scheme.
        if (!kindBeforeRebuild_.isEmpty()) {
            Device_Kind = kindBeforeRebuild_;
            kindBeforeRebuild_.clear();
            Setup_Title();
        }
        chainDropped_ = false;
        mapReading_ = false;
        Progress_Close();
        // A read that failed tells what the tool noticed with its message; a
        // chain's notes wait for the read that follows it.
        QString message = dropMessage_;
        if (!wasChain && !toolNotes_.isEmpty()) {
            message += QStringLiteral("\r\r") + R::kText_MapToolNotes() + QStringLiteral("\r") + toolNotes_.join(QLatin1Char('\r'));
            toolNotes_.clear();
        }
        Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(), message, false, myurl,
                      this);
        dropMessage_.clear();
        // After a chain, show the map as the disk now holds it.
        if (wasChain) {
            readAfterChain_ = true;
            Setup_GetPartitionMap();
        }
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::ArmTimer(QTimer& timer)
{
    timer.setSingleShot(true);
    timer.start();
}

// ------------------------------------------------------------- follow-ups

int gDriveRepartitionWindow::FirstEntryAt(double start) const
{
    for (int i = 0; i < List_Base.size(); ++i)
        if (List_Base.at(i) == start && ValidEntry(i))
            return i;
    return -1;
}

void gDriveRepartitionWindow::FollowUp_Expand()
{
    const int n = FirstEntryAt(Stored_Base);
    if (!Resize_EntryMatches(n)) {
        Chain_Drop(gDriveResizeLanguageStrings::kText_ResizeEntryMissing());
        return;
    }
    const QString volume = n >= 0 ? Chain_VolumeName(List_Index.at(n)) : QString();
    const QString unmount = Chain_UnmountLine();
    if (volume.isEmpty() || unmount.isEmpty() || Stored_Command.isEmpty()) {
        Chain_Drop(R::kText_OperationStopped());
        return;
    }
    QString held = Stored_Command;
    held.replace(QLatin1Char('#'), QString::number(List_Index.at(n)));
    Stored_Volume = volume;
    List_Commands << unmount << held;
    Stored_Command.clear();
    Stored_Base = 0;
    StartBash();
}

void gDriveRepartitionWindow::FollowUp_AddCreated()
{
    const QString unmount = Chain_UnmountLine();
    const QString reread = Chain_ToolLine(QStringLiteral("ADDPARTITIONMAPPED"));
    if (unmount.isEmpty() || reread.isEmpty()) {
        Chain_Drop(R::kText_OperationStopped());
        return;
    }
    List_PCommands << QStringLiteral("p 0 0 0 0") << QStringLiteral("q 0 0 0 0");
    List_Commands << unmount << reread;
    Progress_Open();
    StartBash();
}

void gDriveRepartitionWindow::FollowUp_AddMapped()
{
    const int n = FirstEntryAt(static_cast<double>(Created_Start));
    // Only the new entry is formatted: found at the created start, no longer
    // free space, of the length and type asked for.
    const bool created = mapRead_ && n >= 0 && static_cast<qint64>(List_Length.at(n)) == Created_Length
        && List_Type.at(n).compare(CreatedCaption(), Qt::CaseInsensitive) == 0;
    const QString volume = created ? Chain_VolumeName(List_Index.at(n)) : QString();
    const QString unmount = Chain_UnmountLine();
    if (volume.isEmpty() || unmount.isEmpty()) {
        Chain_Drop(created ? R::kText_OperationStopped() : gPartitionLanguageStrings::kText_NewPartitionNotFound());
        return;
    }
    Created_DevEntry = volume;
    addFormatQueued_ = true;
    // The format commands live beside fsck_hfs (the system's, or the
    // project's own on Linux).
    const gDriveCommandWords words = gDriveMountShells::Words(platform::TheMountQueries().words());
    const QString tool = Created_Format != 0 ? QStringLiteral("newfs_msdos") : QStringLiteral("newfs_hfs");
    const QFileInfo fsck(words.fsckHfs);
    const QString command = fsck.isAbsolute() ? fsck.path() + QLatin1Char('/') + tool : tool;
    List_Commands << unmount
                  << gSudo + command + QStringLiteral(" /dev/r") + Created_DevEntry
                         + QStringLiteral(" && echo ADDPARTITIONFORMATTED") + gSudoKill;
    StartBash();
}

void gDriveRepartitionWindow::FollowUp_ShiftMoved(const QByteArray& body)
{
    // Slabcopy,MoveLeft|MoveRight,<done>,<count>: the completion line is the
    // one whose done and count are both the whole count, in the direction asked.
    const QList<QByteArray> fields = body.split(',');
    if (fields.size() != 4 || fields.at(1) != (shiftLeft_ ? "MoveLeft" : "MoveRight"))
        return;
    const std::optional<qint64> done = WholeNumber(fields.at(2));
    const std::optional<qint64> count = WholeNumber(fields.at(3));
    if (!done || !count || *done != shiftCount_ || *count != shiftCount_)
        return;
    shiftHeld_ = false;
    const QString unmount = Chain_UnmountLine();
    const QString rewrite = Chain_ToolLine(QStringLiteral("COMPLETED"));
    if (unmount.isEmpty() || rewrite.isEmpty()) {
        Chain_Drop(gPartitionLanguageStrings::kText_ShiftMapNotRewritten());
        return;
    }
    // They run once the mover's bash has ended.
    List_Commands << unmount << rewrite;
}

// ------------------------------------------------------------------ timers

void gDriveRepartitionWindow::timer1_Action()
{
    try {
        chainRunning_ = false;
        kindBeforeRebuild_.clear();
        Progress_Close();
        readAfterChain_ = true;
        Setup_GetPartitionMap();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Timer6_Action()
{
    try {
        if (!Resize_BeforeRepair())
            return;  // dropped: its end reads the map again
        Progress_Close();
        chainRunning_ = false;
        if (!Stored_Volume.isEmpty()) {
            if (services().check)
                services().check(Stored_Volume, 2, this);
            Stored_Volume.clear();
        }
        readAfterChain_ = true;
        Setup_GetPartitionMap();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Timer3_Action()
{
    try {
        if (services().unmount)
            services().unmount(Device_Name, this);
        if (chainDropped_)
            return;
        if (!Resize_MayRewriteMap()) {
            // The engine did not say it shrank the volume: the entry stays.
            Chain_Drop(gDriveResizeLanguageStrings::kText_ResizeEngineFailed());
            return;
        }
        if (Stored_Command.isEmpty()) {
            Chain_Drop(S::kText_UnableToContinue());
            return;
        }
        List_Commands << Stored_Command;
        Stored_Command.clear();
        Stored_Base = 0;
        StartBash();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Timer4_Action()
{
    try {
        Global_Dialog(iconaction(), iconactionmask(), S::kText_ErrorCannotOpenThisDevice(), false, myurl, this);
        Progress_Close();
        chainRunning_ = false;
        mapReading_ = false;
        // The window closes once the killed bash has ended.
        closeWhenIdle_ = true;
        if (!bashRunning_)
            FinishClose();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Timer2_Action()
{
    try {
        const gDriveCommandWords words = gDriveMountShells::Words(platform::TheMountQueries().words());
        if (QFileInfo(words.disktool).isAbsolute()) {
            // The project's own disktool (Linux), whose kernel may mount
            // neither HFS+ nor FAT: the volume gets its icon (HFS+ only) and
            // its name unmounted, as root, each in a bash of its own; the map
            // is read again once the name is set (COMPLETED), whether or not
            // it could be.
            const QString tool = Stream_EscapeChars(words.disktool);
            const QString unmount = Chain_UnmountLine();
            if (unmount.isEmpty() || Created_DevEntry.isEmpty()) {
                Chain_Drop(R::kText_OperationStopped());
                return;
            }
            List_Commands << unmount;
            if (Created_Format == 0 && Created_Icon && Created_Icon->isFile())
                List_Commands << gSudo + tool + QStringLiteral(" -i ") + Created_DevEntry + QLatin1Char(' ')
                        + Stream_EscapeChars(Created_Icon->absoluteFilePath()) + gSudoKill;
            List_Commands << gSudo + tool + QStringLiteral(" -n ") + Created_DevEntry + QLatin1Char(' ')
                    + Stream_EscapeChars(Created_Name) + QStringLiteral(" ; echo COMPLETED") + gSudoKill;
            StartBash();
            return;
        }
        if (services().mount)
            services().mount(Device_Name, this);
        const std::optional<platform::MountedVolume> volume = gDrive_FindVolume(Created_DevEntry);
        if (volume && QFileInfo(volume->mountPoint).isDir()) {
            if (Created_Icon && Created_Icon->isFile()) {
                const QString target = QDir(volume->mountPoint).filePath(QStringLiteral(".VolumeIcon.icns"));
                QFile::remove(target);
                QFile::copy(Created_Icon->absoluteFilePath(), target);
            }
            if (volume->displayName.compare(Created_Name, Qt::CaseInsensitive) != 0) {
                // The name goes to disktool as one argument of its own, never
                // through a shell.
                if (!words.disktool.isEmpty() && !Created_Name.isEmpty())
                    QProcess::execute(words.disktool, {QStringLiteral("-n"), Created_DevEntry, Created_Name});
            }
        }
        if (services().unmount)
            services().unmount(Device_Name, this);
        ArmTimer(timer1);
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Timer5_Action()
{
    try {
        const int count = static_cast<int>(platform::TheDriveQueries().mountedVolumes().size());
        if (count == oldcount)
            return;
        oldcount = count;
        for (int i = 0; i < 32; ++i) {
            if (!ValidEntry(i) || !Canvas1[i])
                continue;
            const QImage picture = Setup_MakePict(Canvas1[i]->width(), Canvas1[i]->height(), i);
            if (!picture.isNull())
                Canvas1[i]->SetBackdrop(picture);
        }
        update();
    } catch (...) {
        Global_DoNothing();
    }
}
