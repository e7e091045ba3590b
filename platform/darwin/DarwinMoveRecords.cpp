#include "platform/MoveRecords.h"

namespace platform::detail {

// The block mover names a disk by what tools/device reads of it, which on
// Mac OS X does not yet tell a disk's identity: no moves are found.
QList<RecordedMove> BackendRecordedMoves(const QString&) { return {}; }

}  // namespace platform::detail
