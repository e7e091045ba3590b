#pragma once
// The texts of the add and shift operations and their dialogs that the
// application's main table does not hold: why a name, a size or a step was
// refused. Each is looked up once under "gPartitionLanguageStrings.<name>"
// with its English default (KorvaneText), like every text of the program.

#include <QString>

namespace gPartitionLanguageStrings {

// A free-space entry too small for the smallest partition (32 MB).
const QString& kText_FreeSpaceTooSmall();
// A name the chosen format does not take.
const QString& kText_NameRulesHFS();
const QString& kText_NameRulesMSDOS();
// The add chain stopped before formatting: the new entry is not where and
// what was asked for.
const QString& kText_NewPartitionNotFound();
// The add chain stopped: the map tool's run did not end as it should.
const QString& kText_AddDidNotComplete();
// The shift chain stopped: the block mover reported a failure or ended
// without finishing; the map was left as it was.
const QString& kText_ShiftDidNotComplete();
// The block mover stopped after it had written part of the partition at its
// new place; or stopped with a record of the move and no chunk reported.
const QString& kText_ShiftStoppedPartly();
const QString& kText_ShiftStoppedAtStart();
// A disk with a move begun and not finished; with a move finished whose map
// rewrite did not follow. Each asks whether to finish now.
const QString& kText_ShiftUnfinishedOffer();
const QString& kText_ShiftMovedOffer();
// The window closes with such a move left as it is.
const QString& kText_ShiftSplitOnClose();
// The move finished, but the map rewrite could not be set going.
const QString& kText_ShiftMapNotRewritten();

}  // namespace gPartitionLanguageStrings
