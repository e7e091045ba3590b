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

}  // namespace gPartitionLanguageStrings
