/*
 * Turns a job number and a device name into shell text, without running anything. A job picks a
 * fixed array of steps: a caller takes its length from StepCount(), walks Step() from 1, and hands
 * each step to StepLine() with the words from Words(). The builders return an empty string for a
 * name or a word set they refuse, so a caller must test for that before it sends a line.
 */
#include "repair/gDriveCheckCommands.h"

#include "platform/MountQueries.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountShells.h"

namespace {

using S = gCheckStep;

// The lengths of these arrays are repeated in StepCount() and in the index limits of Step(), so a
// step added here needs both raised or it is not reached. Those that hold an fsck check end with
// it, which FinalCheckStep() relies on.
const S kVerify[] = {S::EngineVerify, S::FsckCheck};
const S kRepair[] = {S::FsckRepair, S::EngineVerify, S::FsckCheck};
const S kRebuild[] = {S::FsckRebuild, S::EngineRebuild, S::FsckRepair, S::EngineVerify, S::FsckCheck};
const S kPermissions[] = {S::PermissionRepair};
const S kReplayThenVerify[] = {S::JournalReplay, S::EngineVerify, S::FsckCheck};

bool Usable(const gDriveCheckWords& w)
{
    return !w.disktool.isEmpty() && !w.fsckHfs.isEmpty() && !w.diskutil.isEmpty();
}

QString Unmount(const QString& name, const QString& sudo, const gDriveCheckWords& words)
{
    return sudo + words.disktool + QStringLiteral(" -p ") + name + QStringLiteral(" && ");
}

} // namespace

int gDriveCheckCommands::StepCount(int job)
{
    switch (job) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 5;
    case 3: return 1;
    case kResizeVerify: return 3;
    default: return 0;
    }
}

gCheckStep gDriveCheckCommands::Step(int job, int n)
{
    // A step out of range is clamped: for job 1, n = 0 gives index 0 and n = 9 gives index 2, the
    // last step.
    const int i = n < 1 ? 0 : n - 1;
    switch (job) {
    case 0: return kVerify[i < 2 ? i : 1];
    case 1: return kRepair[i < 3 ? i : 2];
    case 2: return kRebuild[i < 5 ? i : 4];
    case kResizeVerify: return kReplayThenVerify[i < 3 ? i : 2];
    default: return kPermissions[0];
    }
}

int gDriveCheckCommands::FinalCheckStep(int job)
{
    // The deciding check is the last step, so its number equals the count, 5 for a rebuild. As
    // steps start at 1, 0 matches none.
    return (job >= 0 && job <= 2) || job == kResizeVerify ? StepCount(job) : 0;
}

gDriveCheckWords gDriveCheckCommands::Words()
{
    const platform::MountCommandWords w = platform::TheMountQueries().words();
    gDriveCheckWords words{w.disktool, w.fsckHfs, w.diskutil, w.journalOnMountedVolume};
    // One refused word empties the whole set, so Usable() fails and no line is built from a partly
    // valid one.
    for (const QString* word : {&words.disktool, &words.fsckHfs, &words.diskutil})
        if (!gDriveMountShells::IsCommandWord(*word))
            return gDriveCheckWords{QString(), QString(), QString(), true};
    return words;
}

QString gDriveCheckCommands::StepLine(gCheckStep step, const QString& name, const QString& sudo,
                                      const QString& cliRoot, const QString& sudoKill, const gDriveCheckWords& words)
{
    if (!gDriveMountCommands::IsDeviceName(name) || !Usable(words))
        return {};
    // The parts are joined as they come, so sudo and cliRoot must bring their own trailing
    // separators and sudoKill its leading one. disk2s3 becomes /dev/rdisk2s3.
    const QString raw = QStringLiteral(" /dev/r") + name;
    QString tool;
    switch (step) {
    case S::EngineVerify:
        tool = sudo + cliRoot + QStringLiteral("Extentor") + raw + QStringLiteral(" 11");
        break;
    case S::EngineRebuild:
        tool = sudo + cliRoot + QStringLiteral("Extentor") + raw + QStringLiteral(" 23");
        break;
    case S::JournalReplay:
        tool = sudo + cliRoot + QStringLiteral("Extentor") + raw + QStringLiteral(" 25");
        break;
    case S::FsckCheck:
        tool = sudo + words.fsckHfs + QStringLiteral(" -n -f -g") + raw;
        break;
    case S::FsckRepair:
        tool = sudo + words.fsckHfs + QStringLiteral(" -y -f -g") + raw;
        break;
    case S::FsckRebuild:
        tool = sudo + words.fsckHfs + QStringLiteral(" -r -f -g") + raw;
        break;
    case S::PermissionRepair:
        return sudo + words.diskutil + QStringLiteral(" repairPermissions ") + name
            + QStringLiteral(";echo COMPLETEDSTEP") + sudoKill;
    }
    return Unmount(name, sudo, words) + tool + QStringLiteral(";echo COMPLETEDSTEP") + sudoKill;
}

QString gDriveCheckCommands::JournalLine(bool enable, const QString& name, const QString& sudo,
                                         const QString& sudoKill, const gDriveCheckWords& words)
{
    if (!gDriveMountCommands::IsDeviceName(name) || !Usable(words))
        return {};
    const QString verb = enable ? QStringLiteral(" enableJournal ") : QStringLiteral(" disableJournal ");
    const QString tool = sudo + words.diskutil + verb + QStringLiteral(" /dev/") + name;
    // The shell takes && and || from left to right, so a failed unmount skips diskutil and still
    // reaches the refusal echo.
    const QString unmount = words.journalOnMountedVolume ? QString() : Unmount(name, sudo, words);
    // A switch that did not happen (the unmount or diskutil failed) says so
    // before the end marker.
    return unmount + tool + QStringLiteral(" || echo JOURNALREFUSED;echo COMPLETEDJOURNAL") + sudoKill;
}
