#pragma once
// The block moves that the block mover (Slabshift) recorded as begun and not
// finished on a whole disk, as the names in its record folder tell them
// (the records themselves are root's; their names say the disk and the
// move). The repartition window asks when it has read a disk's map and after
// a shift that stopped, to tell the user and offer to finish the move.

#include <QList>
#include <QString>

#include <functional>

namespace platform {

struct RecordedMove {
  qint64 count = 0;        // units
  qint32 unitSize = 0;     // bytes per unit
  qint64 source = 0;       // first unit of the old place
  qint64 destination = 0;  // first unit of the new place
  bool finished = false;   // every unit moved (the map may still show the old place)
};

// The moves recorded over the whole disk `disk` ("disk5"), unfinished ones
// and those finished within the last day. Empty when there are none or the
// disk is unknown.
QList<RecordedMove> RecordedMoves(const QString& disk);

namespace testing {
// Answers RecordedMoves instead of the record folder (cleared with {}).
void SetRecordedMoves(std::function<QList<RecordedMove>(const QString& disk)> moves);
}  // namespace testing

namespace detail {
QList<RecordedMove> BackendRecordedMoves(const QString& disk);
}  // namespace detail

}  // namespace platform
