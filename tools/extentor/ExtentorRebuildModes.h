// The engine modes that rebuild a volume's bookkeeping (21 to 23) and those
// that back up, copy and image a volume (10, 30 to 34, 41 to 44); rows of the
// mode table (ExtentorModes.cpp).
#pragma once

#include "Extentor.h"

namespace korvane::extentor {

void RunHeaderRepair(ExtentorRun& run);      // 21
void RunBitmapRebuild(ExtentorRun& run);     // 22
void RunRebuild(ExtentorRun& run);           // 23
void RunBackupInformation(ExtentorRun& run); // 10
void RunDuplicate(ExtentorRun& run);         // 30
void RunBackupVDB(ExtentorRun& run);         // 31
void RunBackupExtents(ExtentorRun& run);     // 32
void RunBackupCatalog(ExtentorRun& run);     // 33
void RunWriteImage(ExtentorRun& run);        // 34
void RunRestoreVDB(ExtentorRun& run);        // 41
void RunRestoreExtents(ExtentorRun& run);    // 42
void RunRestoreCatalog(ExtentorRun& run);    // 43
void RunRestoreImage(ExtentorRun& run);      // 44

} // namespace korvane::extentor
