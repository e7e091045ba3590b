// The table of engine modes. A mode is one short sequence of operations of the
// volume object; a number that has no row only opens the volume.
#include "Extentor.h"
#include "ExtentorChangeModes.h"
#include "ExtentorRebuildModes.h"

namespace korvane::extentor {

namespace {

void PrintWrapper(ExtentorRun& run)
{
    run.volume.PrintMDB();
}

void PrintVolumeHeader(ExtentorRun& run)
{
    run.volume.PrintVDB();
}

// The factor goes through ParseNumber, so 0x10 reads as 16, 010 as 8, and text without a leading
// number as 0.
void PrintZoomedBitmap(ExtentorRun& run)
{
    run.volume.ZoomBitmap(run.Number(0));
    run.volume.PrintBitmap();
}

void PrintExtentTable(ExtentorRun& run)
{
    // The result is ignored, so the table is printed even when the extents overlap or the B-trees
    // could not be read to their end.
    run.volume.GetExtents();
    run.volume.PrintExtents();
}

void PrintFreeRuns(ExtentorRun& run)
{
    run.volume.PrintVDB();
    // Free runs are worked out from the extent table, so they are printed only when that table was
    // read without a finding; the header's lines come out either way.
    if (run.volume.GetExtents() == 0) {
        run.volume.GetBlankSpaces();
        run.volume.PrintBlankSpace();
    }
}

void PrintVolumeBoundaries(ExtentorRun& run)
{
    run.volume.PrintBoundaries();
}

// No result stops the sequence, so one run reports the findings of all three checks. CheckTrial
// makes the same calls on a repaired trial volume and refuses the repair on any FATALDISKERROR
// line they print.
void Verify(ExtentorRun& run)
{
    run.volume.GetExtents();
    run.volume.AnalyseBitmap();
    run.volume.CheckAlternateHeader();
}

void ProbeCatalogRecord(ExtentorRun& run)
{
    run.volume.GetExtents();
    // A negative argument wraps to a very large unsigned number here.
    run.volume.Test(static_cast<unsigned long>(run.Number(0)), static_cast<unsigned long>(run.Number(1)));
}

// FindExtentorMode takes the first row with a matching number, so numbers must be unique, and a
// row outside 0 to kLastVolumeMode would never run. A row can need at most three arguments,
// because RunExtentor passes on no more. Only 44 runs without an HFS+ volume, so an image can be
// restored to a device that holds none.
constexpr ExtentorMode kModes[] = {
    {1, 0, "", false, PrintWrapper},
    {2, 0, "", false, PrintVolumeHeader},
    {3, 1, "zoom_factor", false, PrintZoomedBitmap},
    {4, 0, "", false, PrintExtentTable},
    {5, 0, "", false, PrintFreeRuns},
    {6, 0, "", false, PrintVolumeBoundaries},
    {7, 1, "new_size_in_sectors", false, ResizeVolume},
    {8, 3, "extent_index new_start_block block_count", false, MoveOneExtent},
    {9, 0, "", false, DefragmentVolume},
    {10, 0, "", false, RunBackupInformation},
    {11, 0, "", false, Verify},
    {21, 0, "", false, RunHeaderRepair},
    {22, 0, "", false, RunBitmapRebuild},
    {23, 0, "", false, RunRebuild},
    {24, 3, "extent_index new_start_block block_count", false, RepointOneExtent},
    {25, 0, "", false, ReplayJournal},
    {30, 1, "file_path", false, RunDuplicate},
    {31, 1, "file_path", false, RunBackupVDB},
    {32, 1, "file_path", false, RunBackupExtents},
    {33, 1, "file_path", false, RunBackupCatalog},
    {34, 1, "file_path", false, RunWriteImage},
    {41, 1, "file_path", false, RunRestoreVDB},
    {42, 1, "file_path", false, RunRestoreExtents},
    {43, 1, "file_path", false, RunRestoreCatalog},
    {44, 1, "file_path", true, RunRestoreImage},
    {45, 2, "node_number record_number", false, ProbeCatalogRecord},
};

} // namespace

std::span<const ExtentorMode> ExtentorModes()
{
    // The span stays valid for the whole run because the table has static storage.
    return kModes;
}

} // namespace korvane::extentor
