// The verify and repair window's jobs: the start, each step's line, log and
// label, the step advance and the finish, and the reading of every line the
// steps print (the window's form, controls and closing are in
// gDriveCheckWindow.cpp).
#include "repair/gDriveCheckWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/gDriveFunctions.h"
#include "repair/gDriveCheckLanguageStrings.h"
#include "repair/gDriveCheckOutput.h"
#include "shell/gAuthenticatedShell.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountWindow.h"
#include "shell/mount/gDriveUnmountWindow.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"
#include "windowkit/gSound.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace S = gOstrelleLanguageStrings;
namespace C = gDriveCheckLanguageStrings;
using Kind = gDriveCheckOutput::Kind;

// ------------------------------------------------------------------ the job

namespace {
// One function-local static backs both the setter and the getter, and its initial 0 stands for the
// usual pause.
int& StepPauseSetting()
{
    static int ms = 0;
    return ms;
}
} // namespace

void gDriveCheckWindow::SetStepPauseForTesting(int ms) { StepPauseSetting() = ms; }

// A zero or negative setting falls back to 1000 ms: a setting of 5 gives 5, while 0 and -5 both
// give 1000.
int gDriveCheckWindow::StepPause() { return StepPauseSetting() > 0 ? StepPauseSetting() : 1000; }

// Starting a timer that is already running restarts its interval, so arming twice before it fires
// gives one late call and not two.
void gDriveCheckWindow::ArmOnce(QTimer& timer, int ms)
{
    timer.setSingleShot(true);
    timer.setInterval(ms);
    timer.start();
}

void gDriveCheckWindow::SetControlsRunning(bool running)
{
    buttons[0]->Disable(running);
    buttons[3]->Disable(running);
    PopupMenu1->setEnabled(!running);
    CheckBox1->setEnabled(!running);
}

// Works from Job() and not Mode(), so the resize's verify gets its own three-step row. A false
// return comes before phase, the label or the awaited line change, so the job still stands at its
// previous step, with commands empty.
bool gDriveCheckWindow::PrepareStep(int n)
{
    const int mode = Job();
    const gCheckStep step = gDriveCheckCommands::Step(mode, n);
    // The line is only stored here; gAuthenticatedShell1_ReadyToStart sends it once the new bash
    // is ready, so this must be done before Initialise.
    commands = gDriveCheckCommands::StepLine(step, thename, gSudo, gCLIRoot, gSudoKill, gDriveCheckCommands::Words());
    if (commands.isEmpty())
        return false;
    if (n > 1 && (mode == 1 || mode == 2))
        Status(QString());
    // The engine's steps count only with their own closing line.
    positiveLine_ = step == gCheckStep::EngineVerify   ? Kind::EngineVerified
                    : step == gCheckStep::JournalReplay ? Kind::JournalReplayed
                                                        : Kind::Other;
    // Cleared for each step, so that a closing line seen in an earlier step cannot vouch for this
    // one.
    positiveSeen_ = false;
    const bool finalStep = n == gDriveCheckCommands::FinalCheckStep(mode);
    QString label;
    switch (mode) {
    case 0:
        label = n == 1 ? C::gDriveRepair_CheckingCatalogfile() : C::gDriveRepair_CheckingHFSPlusvolume();
        break;
    case gDriveCheckCommands::kResizeVerify: {
        const QString labels[3] = {kText_ReplayingJournal(), C::gDriveRepair_CheckingCatalogfile(),
                                   C::gDriveRepair_CheckingHFSPlusvolume()};
        // The clamp keeps the index inside the array: step 2 reads labels[1], and a step number
        // above 3 would repeat the last label.
        label = labels[std::clamp(n, 1, 3) - 1];
        break;
    }
    case 1:
        if (n == 1) {
            label = C::gDriveRepair_RepairingVolume();
        } else if (n == 2) {
            label = C::gDriveRepair_CheckingCatalogfile();
            Post(label);
        } else {
            label = C::gDriveRepair_CheckingHFSPlusvolume();
        }
        break;
    case 2: {
        const QString labels[5] = {C::gDriveRepair_RebuildingCatalogBtree(), C::gDriveRepair_RebuildingCatalogBtree(),
                                   C::gDriveRepair_RepairingVolume(), C::gDriveRepair_CheckingHFSPlusvolume(),
                                   C::gDriveRepair_RecheckingVolume()};
        label = labels[std::clamp(n, 1, 5) - 1];
        if (n >= 2 && n <= 4)
            Post(label);
        // The check after a rebuild starts with a clean fatalerror, so errors of the damaged tree
        // don't silence it. jobfatal is left alone, so a fatal line in steps 1 to 3 still denies
        // the job its success.
        if (n == 4) {
            fatalerror = false;
            success = false;
        }
        if (n == 5)
            lastscan = true;
        break;
    }
    default:
        break;
    }
    if (finalStep && (mode == 1 || mode == 2))
        Status(QStringLiteral("Rechecking volume."));
    if (!label.isEmpty())
        Rollover[0]->setText(label);
    // Set last, once the step is certain to run: Advance picks the following step from it, and the
    // verdict in gAuthenticatedShell1_GotLine counts only while it equals the final check's
    // number.
    phase = n;
    return true;
}

// Resets the job's state, builds the first line, unmounts the volume and only then starts the
// shell. The order matters: a name that gives no line is refused before the volume is touched, and
// no tool starts on a volume that is still mounted, except in mode 3.
void gDriveCheckWindow::Timer3_Action()
{
    try {
        if (executing || closing_)
            return;
        SetControlsRunning(true);
        // Set before the unmount, so that another start arriving meanwhile returns at the guard
        // above.
        executing = true;
        journaling = false;
        commands.clear();
        ProgressBar1->setRange(0, 100);
        fatalerror = false;
        jobfatal = false;
        stage = 0;
        phase = 1;
        Status(QString());
        finalcheck = false;
        lastscan = false;
        // Each job decides its verdict afresh.
        success = false;
        advancePending_ = false;
        finishPending_ = false;
        permissionsError.clear();
        engineNotRun = false;
        journalNotReplayed = false;
        const int mode = Mode();
        if (!PrepareStep(1)) {
            // Not a volume name, or no usable command words: nothing runs.
            Application_Log(QStringLiteral("Verify refused: ") + (gDriveMountCommands::IsDeviceName(thename)
                                                                       ? QStringLiteral("no usable commands")
                                                                       : QStringLiteral("not a device name")));
            // The refusal takes the ordinary finish, which enables the controls again and clears
            // executing; with automatic above 0 it also closes the window, with success still
            // false.
            ArmOnce(Timer1, StepPause());
            return;
        }
        // Mode 3 works on the volume as it is, so nothing is unmounted. A range of 0 to 0 turns
        // the progress bar into a busy indicator.
        if (mode == 3) {
            ProgressBar1->setRange(0, 0);
        } else {
            gDriveUnmountWindow unmount(this);
            unmount.Constructor(thename);
            // The job ends here without the finish: no step has run, so there is no verdict to
            // announce and nothing to mount again.
            if (!unmount.success) {
                Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                              S::kText_UnableToUnmount(), false, myurl, this);
                SetControlsRunning(false);
                executing = false;
                return;
            }
            // Tested again because a close may have been requested during the unmount; starting
            // the shell then would put a tool to work in a closing window.
            if (closing_)
                return;
        }
        ProgressBar1->setValue(0);
        gAuthenticatedShell1->Initialise();
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/T3/A"));
    }
}

void gDriveCheckWindow::Timer2_Action()
{
    try {
        if (!executing || closing_)
            return;
        if (gAuthenticatedShell1->IsRunning()) {
            // The step's bash ends right after its marker: go on at its end.
            advancePending_ = true;
            return;
        }
        Advance();
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/T2/A"));
    }
}

// Decides from the phase just ended whether another step follows. A plain Verify goes from 1 to 2
// unless a fatal error was seen, then finishes. Repair goes from 1 to 2 even after a fatal error,
// but from 2 to 3 only without one. Rebuild runs through all five steps regardless, and mode 3
// always finishes.
void gDriveCheckWindow::Advance()
{
    advancePending_ = false;
    const int mode = Job();
    bool next = false;
    switch (mode) {
    case 0: next = phase == 1 && !fatalerror; break;
    case gDriveCheckCommands::kResizeVerify: next = (phase == 1 || phase == 2) && !fatalerror; break;
    case 1: next = phase == 1 || (phase == 2 && !fatalerror); break;
    case 2: next = phase >= 1 && phase <= 4; break;
    default: break;
    }
    // PrepareStep is called only when a step follows, and a line it cannot build ends the job the
    // same way as reaching the last step.
    if (!next || !PrepareStep(phase + 1)) {
        ArmOnce(Timer1, StepPause());
        return;
    }
    gAuthenticatedShell1->Initialise();
}

// The order of the tests is the order of precedence. A journal switch is answered first, since the
// check's verdict says nothing about it, and the reasons why nothing was checked come before the
// general verdict, which would otherwise blame the volume.
QString gDriveCheckWindow::FinishMessage() const
{
    if (journaling) {
        if (journalRefused)
            return kText_JournalSwitchRefused();
        return lastscan ? C::gDriveRepair_TheVolumeCouldNotBeRepaired() : S::kCaption_Completed();
    }
    if (Mode() == 3)
        return permissionsError.isEmpty() ? S::kCaption_Completed() : permissionsError;
    if (journalNotReplayed)
        return kText_JournalNotReplayed();
    if (engineNotRun)
        return kText_EngineVerifyDidNotRun();
    if (success)
        return S::kCaption_Completed();
    return Mode() == 0 ? C::gDriveRepair_TheVolumeNeedsRepaired() : C::gDriveRepair_TheVolumeCouldNotBeRepaired();
}

void gDriveCheckWindow::Timer1_Action()
{
    try {
        if (!executing || closing_)
            return;
        if (gAuthenticatedShell1->IsRunning()) {
            // Nothing is mounted or started while a tool of the job may still run.
            finishPending_ = true;
            return;
        }
        finishPending_ = false;
        // Stays true while the code itself changes the controls, because setChecked can emit
        // change signals just as a user's click does. Each way out from here clears it, the catch
        // included.
        autoaction = true;
        ProgressBar1->setRange(0, 100);
        ProgressBar1->setValue(0);
        CheckBox1->setEnabled(true);
        PopupMenu1->setEnabled(true);
        buttons[0]->Disable(false);
        Rollover[0]->setText(S::kCaption_Repair());
        executing = false;
        // A fatal line may arrive after the OK verdict has already set success, so the job-wide
        // flags are applied once more before anyone reads the result.
        if (!journaling && (jobfatal || engineNotRun || journalNotReplayed))
            success = false;
        Status(QString());
        // An automatic job closes without sound, message or mounting here.
        if (automatic > 0) {
            autoaction = false;
            RequestClose(false);
            return;
        }
        if (!gDrive_FindVolume(thename)) {
            gDriveMountWindow mount(this);
            mount.Constructor(thename);
        }
        // Read back from the volume after mounting, so the box shows the actual journaling state
        // even when a switch was refused.
        CheckBox1->setChecked(gDrive_CheckJournal(thename));
        if (gSound* gong = EndGong())
            gong->Play();
        Global_Dialog(buttonicon(), buttoniconmask(), FinishMessage(), false, myurl, this);
        autoaction = false;
    } catch (...) {
        autoaction = false;
        Application_BetaError(QStringLiteral("C1/T1/A"));
    }
}

// ------------------------------------------------------------------ shell

void gDriveCheckWindow::gAuthenticatedShell1_ReadyToStart()
{
    try {
        if (closing_ || commands.isEmpty())
            return;
        gAuthenticatedShell1->WriteLine(commands);
        // Emptied once sent, so a repeated ready signal finds nothing and cannot run the same step
        // twice.
        commands.clear();
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/AS1/RTS"));
    }
}

void gDriveCheckWindow::gAuthenticatedShell1_Done()
{
    try {
        if (closing_) {
            closeWait_->ShellEnded();
            return;
        }
        // Picks up what a timer had to leave. If the marker comes at 0 ms, Timer2 fires at 1000
        // and the bash ends at 1300, the advance happens here; had the bash ended at 200, no flag
        // would be set and Timer2 would advance by itself.
        if (advancePending_ && executing)
            Advance();
        else if (finishPending_)
            Timer1_Action();
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/AS1/D"));
    }
}

void gDriveCheckWindow::gAuthenticatedShell1_GotLine(const QByteArray& line)
{
    try {
        if (closing_)
            return;
        const gDriveCheckOutput::Reading r = gDriveCheckOutput::Read(line);
        switch (r.kind) {
        case Kind::StepEnd:
            if (executing && positiveLine_ == Kind::EngineVerified && !positiveSeen_) {
                // Nothing was checked: the job stops as after a fatal line.
                engineNotRun = true;
                fatalerror = true;
                Post(S::kCaption_Error() + QStringLiteral(" : ") + kText_EngineVerifyDidNotRun());
            }
            if (executing && positiveLine_ == Kind::JournalReplayed && !positiveSeen_) {
                // The journal may still hold transactions: nothing after
                // this step may run.
                journalNotReplayed = true;
                fatalerror = true;
                Post(S::kCaption_Error() + QStringLiteral(" : ") + kText_JournalNotReplayed());
            }
            // With no line awaited any more, a second end marker cannot report the same missing
            // line again.
            positiveLine_ = Kind::Other;
            ArmOnce(Timer2, StepPause());
            break;
        case Kind::EngineVerified:
        case Kind::JournalReplayed:
            // Counted only from the step that prints it.
            if (executing && r.kind == positiveLine_ && !positiveSeen_) {
                positiveSeen_ = true;
                if (r.kind == Kind::JournalReplayed && r.transactions > 0)
                    Post(kText_JournalReplayed());
            }
            break;
        // A journal switch has no further step, so its end arms the finish directly and not the
        // step advance.
        case Kind::JournalEnd:
            ArmOnce(Timer1, StepPause());
            break;
        case Kind::JournalRefused:
            if (executing && journaling)
                journalRefused = true;
            break;
        case Kind::ExtentsProgress:
        case Kind::CatalogProgress: {
            ProgressBar1->setMaximum(100);
            const int tree = r.kind == Kind::ExtentsProgress ? 1 : 2;
            // The status is written only when the tree changes: 40 and then 41 percent of the
            // extents tree write it once but move the bar twice.
            if (stage != tree) {
                Status(tree == 1 ? r.text : S::kText_ProcessingCatalogBtree());
                stage = tree;
            }
            SetProgress(r.percent);
            break;
        }
        case Kind::Percent:
            ProgressBar1->setMaximum(100);
            SetProgress(r.percent);
            break;
        case Kind::Fatal:
            // fatalerror steers the steps and may be cleared during a rebuild; jobfatal lasts
            // until the next start and bars success.
            fatalerror = true;
            jobfatal = true;
            Post(S::kCaption_Error() + QStringLiteral(" : ") + r.text);
            break;
        case Kind::Status:
            // Only the verdict of the job's final check decides the job.
            if (executing && !journaling && phase == gDriveCheckCommands::FinalCheckStep(Job())) {
                // One OK is not final: a later line of the same check asking for repair takes
                // success back.
                if (r.verdictOk && !fatalerror && !jobfatal && !engineNotRun)
                    success = true;
                if (r.verdictNeedsRepair)
                    success = false;
            }
            Status(r.text);
            break;
        case Kind::PermissionsStart:
            Status(S::kText_DeterminingCorrectFilePermissions());
            break;
        case Kind::PermissionsEnd:
            Status(S::kText_VerifyRepairFinished());
            break;
        case Kind::PermissionsNotEnabled:
            // Kept for FinishMessage, which shows it as the closing message of mode 3 in place of
            // the completed text.
            permissionsError = S::kText_PermissionsNotEnabled();
            Status(S::kText_PermissionsNotEnabled());
            ArmOnce(Timer1, StepPause());
            break;
        case Kind::InvalidRequest:
            permissionsError = C::gDriveRepair_InvalidRequest();
            Post(S::kCaption_InvalidRequest());
            ArmOnce(Timer1, StepPause());
            break;
        case Kind::Corrected:
            Post(r.text);
            break;
        case Kind::FsckError:
        case Kind::Other:
            break;
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("C1/AS1/GL"));
    }
}

