#include "ExtentorRebuildModes.h"

#include "TrialDevice.h"
#include "hfsplus/VolumeCheck.h"

#include <functional>
#include <string>
#include <unistd.h>

namespace korvane::extentor {

namespace {

// The volume a repair would leave, on its trial device: clean by the HFS+
// library's checker and by the verify mode, or -1 after a line that says
// what would still be wrong. A volume shrunk (its alternate header already
// at its new end, shorter) whose partition is not yet cut to it has no
// alternate header at the device's end; the checker's finding of that is
// passed over when shrunk is set.
int CheckTrial(ExtentorRun& run, TrialDevice& trial, bool shrunk)
{
    auto refuse = [&](const std::string& why) {
        run.out.Line("FATALDISKERROR: The repair would not leave a sound volume (%s); nothing was changed.",
                     why.c_str());
        return -1;
    };
    hfsplus::VolumeCheck check(trial);
    if (Status ran = check.run({}); !ran)
        return refuse(ran.message());
    for (const hfsplus::Found& found : check.findings()) {
        if (!(shrunk && found.code == hfsplus::Finding::AlternateHeaderNeedsRepair))
            return refuse(hfsplus::messageFilledIn(found, check.volumeName()));
    }
    StringLineWriter quiet;
    HFSPlus verify(&trial, 1, quiet);
    if (verify.mHeaders.header) {
        verify.GetExtents();
        verify.AnalyseBitmap();
        verify.CheckAlternateHeader();
    }
    const std::string& lines = quiet.Output();
    std::size_t fatal = lines.find("FATALDISKERROR: ");
    if (!verify.mHeaders.header || fatal != std::string::npos) {
        std::size_t from = fatal == std::string::npos ? 0 : fatal + 16;
        return refuse(lines.substr(from, lines.find('\n', from) - from));
    }
    return 0;
}

// Runs repair on a trial of the volume's device: only when it finished and
// the volume it leaves there checks sound are its writes made on the device,
// in their order, with their flushes.
void RunAsTrial(ExtentorRun& run, const std::function<int(HFSPlus&)>& repair)
{
    HFSPlus& volume = run.volume;
    device::Device* real = volume.mDevice;
    const std::uint64_t volumeEnd = (volume.mHeaders.embeddedStart + std::uint64_t(volume.TotalBlocks()) *
                                                                          volume.mSectorsPerBlock) * 512;
    const bool shrunk = volumeEnd < real->size() &&
                        volume.mHeaders.CheckAlternate().fault == VolumeHeaders::AlternateReport::Fault::None;
    TrialDevice trial(*real);
    volume.UseDevice(&trial);
    int result = repair(volume);
    // The trees read through the trial go with it.
    volume.mCatalogTree.reset();
    volume.mExtentsTree.reset();
    volume.mAttributesTree.reset();
    volume.UseDevice(real);
    if (result != 0 || !trial.changed() || CheckTrial(run, trial, shrunk) != 0)
        return;
    if (Status written = trial.replay(); !written)
        run.out.Line("FATALDISKERROR: The repair could not be written: %s", written.message().c_str());
}

} // namespace

void RunHeaderRepair(ExtentorRun& run)
{
    // The header written over a journal that holds changes would meet them
    // when the journal is replayed.
    if (run.volume.RefusePendingJournal() == 0)
        run.volume.ReconstructVolumeHeader();
}

// A repair is all or nothing: everything it will write is checked first,
// and on any finding it cannot mend it writes nothing. A journal that still
// holds changes would replay them over a rebuild, and a volume that reaches
// past the device's end would take only some of the writes; both are
// refused before anything else.
void RunBitmapRebuild(ExtentorRun& run)
{
    if (run.volume.CheckJournal() != 0 || run.volume.CheckDeviceLength() != 0)
        return;
    RunAsTrial(run, [&run](HFSPlus& volume) {
        if (volume.GetExtents() != 0) {
            // Extents that overlap or reach past the end stay so with a
            // bitmap rebuilt from them: the extents map repair mends them.
            if (volume.mExtentsComplete)
                run.out.Line("FATALDISKERROR: The volume's extents overlap or reach past its end, which the bitmap "
                             "rebuild does not mend; nothing was changed.");
            else
                run.out.Line("FATALDISKERROR: The volume's B-trees could not be read to their end, so the "
                             "allocation bitmap is not rebuilt; nothing was changed.");
            return -1;
        }
        return volume.ReconstructBitmap();
    });
}

void RunRebuild(ExtentorRun& run)
{
    if (run.volume.CheckJournal() != 0 || run.volume.CheckDeviceLength() != 0)
        return;
    RunAsTrial(run, [](HFSPlus& volume) {
        // Its overlapping and oversized extents are what the repair mends;
        // a walk that stopped early leaves files out and is refused.
        volume.GetExtents();
        if (volume.CheckRebuild() != 0)
            return -1;
        // The header's fields go out with the repair's header writes.
        volume.MendHeaderFields();
        if (volume.ReconstructExtentsMap() != 0)
            return -1;
        return volume.ReconstructBitmap();
    });
}

void RunBackupInformation(ExtentorRun& run)
{
    run.volume.PrintBackupInformation();
}

void RunDuplicate(ExtentorRun& run)
{
    if (run.volume.GetExtents() == 0 && run.volume.AnalyseBitmap() == 0)
        run.volume.Duplicate(run.Path(0).c_str());
}

void RunBackupVDB(ExtentorRun& run)
{
    run.volume.BackupVDB(run.Path(0).c_str());
}

void RunBackupExtents(ExtentorRun& run)
{
    if (run.volume.GetExtents() == 0)
        run.volume.BackupExtents(run.Path(0).c_str());
}

void RunBackupCatalog(ExtentorRun& run)
{
    if (run.volume.GetExtents() == 0)
        run.volume.BackupCatalog(run.Path(0).c_str());
}

void RunWriteImage(ExtentorRun& run)
{
    if (run.volume.GetExtents() != 0 || run.volume.AnalyseBitmap() != 0)
        return;
    const char* path = run.Path(0).c_str();
    int result = run.volume.WriteCompressedBitmap(path);
    // The data goes only after a header and map that were written in full.
    if (result == 0)
        result = run.volume.DuplicateToCompressed();
    if (result != 0 && run.volume.mImageFile >= 0) {
        // A part of an image restores nothing: the file made here goes.
        ::close(run.volume.mImageFile);
        run.volume.mImageFile = -1;
        ::unlink(path);
    }
}

void RunRestoreVDB(ExtentorRun& run)
{
    run.volume.RestoreVDB(run.Path(0).c_str());
}

void RunRestoreExtents(ExtentorRun& run)
{
    run.volume.RestoreExtents(run.Path(0).c_str());
}

void RunRestoreCatalog(ExtentorRun& run)
{
    run.volume.RestoreCatalog(run.Path(0).c_str());
}

void RunRestoreImage(ExtentorRun& run)
{
    // An image that could not be opened still gets the restore's own line;
    // one that was read but refused writes nothing at all.
    if (run.volume.ReadCompressedBitmap(run.Path(0).c_str()) == 0 || run.volume.mImageFile < 0)
        run.volume.DuplicateFromCompressed();
}

} // namespace korvane::extentor
