// The table of engine modes. A mode is one short sequence of operations of the
// volume object; a number that has no row only opens the volume.
#include "Extentor.h"
#include "ExtentorChangeModes.h"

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

void PrintZoomedBitmap(ExtentorRun& run)
{
    run.volume.ZoomBitmap(run.Number(0));
    run.volume.PrintBitmap();
}

void PrintExtentTable(ExtentorRun& run)
{
    run.volume.GetExtents();
    run.volume.PrintExtents();
}

void PrintFreeRuns(ExtentorRun& run)
{
    run.volume.PrintVDB();
    if (run.volume.GetExtents() == 0) {
        run.volume.GetBlankSpaces();
        run.volume.PrintBlankSpace();
    }
}

void PrintVolumeBoundaries(ExtentorRun& run)
{
    run.volume.PrintBoundaries();
}

void Verify(ExtentorRun& run)
{
    run.volume.GetExtents();
    run.volume.AnalyseBitmap();
}

void ProbeCatalogRecord(ExtentorRun& run)
{
    run.volume.GetExtents();
    run.volume.Test(static_cast<unsigned long>(run.Number(0)), static_cast<unsigned long>(run.Number(1)));
}

// The restores of a backup file print nothing and change nothing.
void RestoreNothing(ExtentorRun&) {}

// A mode whose operations this build does not have says so rather than
// passing for done.
void NotAvailable(ExtentorRun& run)
{
    run.out.Line("ERROR,Mode not available in this build");
}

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
    {10, 0, "", false, NotAvailable},
    {11, 0, "", false, Verify},
    {21, 0, "", false, NotAvailable},
    {22, 0, "", false, NotAvailable},
    {23, 0, "", false, NotAvailable},
    {24, 3, "extent_index new_start_block block_count", false, RepointOneExtent},
    {30, 1, "file_path", false, NotAvailable},
    {31, 1, "file_path", false, NotAvailable},
    {32, 1, "file_path", false, NotAvailable},
    {33, 1, "file_path", false, NotAvailable},
    {34, 1, "file_path", false, NotAvailable},
    {41, 1, "file_path", false, RestoreNothing},
    {42, 1, "file_path", false, RestoreNothing},
    {43, 1, "file_path", false, RestoreNothing},
    {44, 1, "file_path", true, NotAvailable},
    {45, 2, "node_number record_number", false, ProbeCatalogRecord},
};

} // namespace

std::span<const ExtentorMode> ExtentorModes()
{
    return kModes;
}

} // namespace korvane::extentor
