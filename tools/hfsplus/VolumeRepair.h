// Mends what a VolumeCheck found, in an order that never leaves the volume
// worse than it was:
//   1. blocks two files claim are copied for all but one of them (OverlapRepair),
//      and the volume is marked "not cleanly unmounted";
//   2. the free nodes of a B-tree that hold old bytes are zeroed (nothing
//      points at them); a damaged B-tree is built again from its leaf
//      records (record fixes applied) into free blocks, which nothing on the
//      volume uses and the bitmap on disk marks free, so the old tree stays
//      whole until the volume header points at the new one; a sound tree
//      gets its record fixes in place (BTreeFile);
//   3. the allocation file is written from what owns each block;
//   4. the volume header with its counts and the new trees (the commit),
//      the alternate header, and the primary again marked clean.
// Where the check could not read every record of the B-trees (nor cut them
// whole from a damaged node), the repair is refused: what the records not
// read own, and which records belong to them, is not known, so any tree
// rewritten, record removed or block freed could lose a file.
// A volume whose journal holds transactions is refused: a replay would undo
// the repair. The caller checks again afterwards.
#pragma once

#include "VolumeCheck.h"
#include "device/Device.h"
#include "device/Status.h"

namespace korvane::hfsplus {

class VolumeRepair {
public:
    // check must have run on device. rebuildCatalog builds the catalog
    // B-tree again even where it is sound.
    [[nodiscard]] static Status run(device::Device& device, const VolumeCheck& check, bool rebuildCatalog);
};

} // namespace korvane::hfsplus
