// The engine modes that change the volume: resize (7), move one extent (8),
// defragment (9) and re-point one extent without copying (24). Each refuses
// a volume whose journal still holds transactions, marks the volume as not
// cleanly unmounted while it changes it, and lets Ctrl-C, a hang-up or a
// terminate request end it only between two steps.
#pragma once

#include "Extentor.h"

namespace korvane::extentor {

void ResizeVolume(ExtentorRun& run);
void MoveOneExtent(ExtentorRun& run);
void DefragmentVolume(ExtentorRun& run);
void RepointOneExtent(ExtentorRun& run);

} // namespace korvane::extentor
