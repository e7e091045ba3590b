#include "ExtentorRebuildModes.h"

#include <unistd.h>

namespace korvane::extentor {

void RunHeaderRepair(ExtentorRun& run)
{
    run.volume.ReconstructVolumeHeader();
}

// A journal that still holds changes would replay them over a rebuild; such
// a volume is refused (CheckJournal says why). A table that the walk left
// incomplete is refused by the rebuilds themselves.
void RunBitmapRebuild(ExtentorRun& run)
{
    if (run.volume.CheckJournal() != 0)
        return;
    run.volume.GetExtents();
    run.volume.ReconstructBitmap();
}

void RunRebuild(ExtentorRun& run)
{
    if (run.volume.CheckJournal() != 0)
        return;
    run.volume.ReconstructVolumeHeader();
    run.volume.GetExtents();
    run.volume.ReconstructExtentsMap();
    run.volume.ReconstructBitmap();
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
