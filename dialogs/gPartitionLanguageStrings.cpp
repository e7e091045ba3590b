/*
 * Defines the message texts for adding and moving partitions, one accessor function per text, all
 * generated by a single macro. Each accessor owns a static text object that pairs a lookup key
 * with the English default, and callers receive the text by reference from it. The shift messages
 * are kept apart by what has happened to the data and to the map, so a caller has to know how far
 * the move got before it picks one.
 */
#include "dialogs/gPartitionLanguageStrings.h"

#include "core/gOstrelleLanguageStrings.h"

namespace gPartitionLanguageStrings {

// The text object is a function-local static, so it is built at the first call and later calls
// reuse it. #name turns the function's name into the key: kText_NameRulesHFS gets
// "gPartitionLanguageStrings.kText_NameRulesHFS", so renaming a function also changes the key it
// is looked up under. The macro is undefined again below the last text.
#define PARTITION_TEXT(name, text)                                    \
  const QString& name() {                                             \
    static const KorvaneText t{"gPartitionLanguageStrings." #name, text}; \
    return t.Get();                                                   \
  }

// Adjacent literals join into one string, so a long text still counts as one macro argument.
// Limits such as 32 MB, 255 and 11 characters are written out in the wording and not taken from a
// constant; a changed limit has to be changed here as well.
PARTITION_TEXT(kText_FreeSpaceTooSmall,
               "This free space is smaller than 32 MB, too small for a new partition. Nothing has been changed.")
PARTITION_TEXT(kText_NameRulesHFS,
               "An Apple HFS volume name must be 1 to 255 characters long, may not contain a colon (\":\"), a "
               "line end or another control character, and may not be \".\" or \"..\".")
PARTITION_TEXT(kText_NameRulesMSDOS,
               "An MSDOS volume name must be 1 to 11 characters long, made of letters, digits, blanks and "
               "! # $ % & ' ( ) - @ ^ _ ` { } ~ only.")
PARTITION_TEXT(kText_NewPartitionNotFound,
               "The new partition could not be found in the partition map as it was asked for, so it has not been "
               "formatted. Nothing else has been changed.")
PARTITION_TEXT(kText_AddDidNotComplete,
               "The new partition could not be created. The partition map has not been changed.")
PARTITION_TEXT(kText_ShiftDidNotComplete,
               "The partition could not be moved: the block mover reported a failure or stopped before it had "
               "finished. The partition map has not been changed, so the partition is still where it was.")
PARTITION_TEXT(kText_ShiftStoppedPartly,
               "The block mover stopped before it had finished moving the partition: part of the partition's data "
               "has already been copied to its new place. The partition map has not been changed and still shows "
               "the partition at its old place, so its data is now split between the two places. The move can be "
               "finished: the block mover goes on from where it stopped, and the map is then rewritten.")
PARTITION_TEXT(kText_ShiftStoppedAtStart,
               "The block mover stopped just after it had begun moving the partition: some of the partition's data "
               "may already be at its new place. The partition map has not been changed and still shows the "
               "partition at its old place. The move can be finished: the block mover goes on from where it "
               "stopped, and the map is then rewritten.")
PARTITION_TEXT(kText_ShiftUnfinishedOffer,
               "A move of a partition on this disk was begun and has not been finished: part of the partition's "
               "data is at its new place, while the partition map still shows it at its old place.\r\rFinish the "
               "move now? The block mover goes on from where it stopped, and the map is then rewritten.")
PARTITION_TEXT(kText_ShiftMovedOffer,
               "A partition on this disk has been moved to its new place, but the partition map still shows it at "
               "its old place.\r\rFinish the move now? The map is then rewritten to show the partition where its "
               "data is.")
PARTITION_TEXT(kText_ShiftSplitOnClose,
               "The move of the partition has not been finished: its data is split between its old and its new "
               "place until it is, and the partition cannot be used meanwhile. Open this disk again to finish the "
               "move.")
PARTITION_TEXT(kText_ShiftMapNotRewritten,
               "The partition's data has been moved to its new place, but the partition map could not be "
               "rewritten: it still shows the partition at its old place. Open this disk again to finish the move.")

#undef PARTITION_TEXT

}  // namespace gPartitionLanguageStrings
