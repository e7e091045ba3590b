#include "dialogs/gPartitionLanguageStrings.h"

#include "core/gOstrelleLanguageStrings.h"

namespace gPartitionLanguageStrings {

#define PARTITION_TEXT(name, text)                                    \
  const QString& name() {                                             \
    static const KorvaneText t{"gPartitionLanguageStrings." #name, text}; \
    return t.Get();                                                   \
  }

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

#undef PARTITION_TEXT

}  // namespace gPartitionLanguageStrings
