// The engine modes that change the volume: resize (7), move one extent (8),
// defragment (9) and re-point one extent without copying (24). Each refuses
// a volume whose journal still holds transactions, marks the volume as not
// cleanly unmounted while it changes it, and lets Ctrl-C, a hang-up or a
// terminate request end it only between two steps.
//
// The journal replay (25) is what makes such a volume one they take: it
// writes the journal's transactions to their places, through the HFS+
// library's replay that fsck_hfs runs before a repair, and says so in one
// line only when the journal is empty afterwards. The modes above never
// replay by themselves: a replay changes what the check before them saw.
#pragma once

#include "Extentor.h"

namespace korvane::extentor {

void ResizeVolume(ExtentorRun& run);
void MoveOneExtent(ExtentorRun& run);
void DefragmentVolume(ExtentorRun& run);
void RepointOneExtent(ExtentorRun& run);
void ReplayJournal(ExtentorRun& run);

} // namespace korvane::extentor
