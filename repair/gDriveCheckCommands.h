#pragma once
// The command lines of the verify and repair window, one per step of a job
// and one for the journal switch. Pure text in, text out.
//
// A line names the volume only when it is a system device name (disk2s3);
// the command words come from the platform and are used only when each is a
// plain path word. Anything else gives "" and the window sends nothing.
//
// A step's tool runs only when the unmount before it succeeded ("&&"); the
// end marker is echoed whatever happened, and the bash ends after it.

#include <QString>

// What each step of a job runs.
enum class gCheckStep {
    EngineVerify,
    EngineRebuild,
    FsckCheck,
    FsckRepair,
    FsckRebuild,
    PermissionRepair,
    JournalReplay, // the engine writes a journal's transactions to their places
};

struct gDriveCheckWords {
    QString disktool;
    QString fsckHfs;
    QString diskutil;
    bool journalOnMountedVolume = true;
};

class gDriveCheckCommands {
public:
    // The jobs: the modes of the window's menu (0 Verify, 1 Repair, 2 Rebuild,
    // 3 Repair Permissions), and the verify that a resize runs before it
    // changes the volume: the journal replayed first, then as Verify. A
    // user's Verify never writes; the resize's would be refused by every
    // changing step of the engine while transactions wait in the journal.
    static constexpr int kResizeVerify = 4;
    static int StepCount(int job);
    // Step n (from 1) of a job.
    static gCheckStep Step(int job, int n);
    // The step whose verdict decides a job: its last fsck check (0 for none).
    static int FinalCheckStep(int job);

    // The platform's words; all empty when one of them is not a plain path word.
    static gDriveCheckWords Words();

    // The whole line of one step: the unmount (except for the permission
    // repair), "&&", the tool, ";echo COMPLETEDSTEP", then sudoKill.
    static QString StepLine(gCheckStep step, const QString& name, const QString& sudo, const QString& cliRoot,
                            const QString& sudoKill, const gDriveCheckWords& words);
    // The journal switch; on a platform whose switch works on unmounted
    // volumes the volume is unmounted first. "JOURNALREFUSED" is echoed when
    // the switch failed, then the end marker.
    static QString JournalLine(bool enable, const QString& name, const QString& sudo, const QString& sudoKill,
                               const gDriveCheckWords& words);
};
