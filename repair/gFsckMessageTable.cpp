/*
 * Rewrites a checker message in the window's own wording by trying the table's rows in order; the
 * first row that matches decides, so a row's place in the list matters. The matched row's action
 * may then replace or empty the text and change the caller's flags, which carry what earlier
 * messages established over to later ones.
 */
#include "repair/gFsckMessageTable.h"

#include "core/gOstrelleGlobals.h"
#include "repair/gDriveCheckLanguageStrings.h"
#include "repair/gDriveCheckOutput.h"

namespace {

using namespace gDriveCheckLanguageStrings;
using A = gFsckAction;
constexpr A None = A::None;
constexpr A NeedsRepair = A::NeedsRepair;
constexpr A AppearsOK = A::AppearsOK;
constexpr A RepairedSuccessfully = A::RepairedSuccessfully;
constexpr A Rechecking = A::Rechecking;

const gFsckRow kRows[] = {
#define KORVANE_FSCK_CONSTANT(sought, constant, action) {sought, &constant, nullptr, action},
#define KORVANE_FSCK_LITERAL(sought, literal, action) {sought, nullptr, literal, action},
#include "repair/gFsckMessageTable.def"
#undef KORVANE_FSCK_CONSTANT
#undef KORVANE_FSCK_LITERAL
};

} // namespace

QString gFsckRow::Replacement() const
{
    // Each row fills just one of the two sources. The language function is called at every lookup,
    // so its text is not frozen in the table.
    return constant ? constant() : QString::fromLatin1(literal);
}

int gFsckMessageTable::Count() { return static_cast<int>(sizeof kRows / sizeof kRows[0]); }

// The index is not checked; it must lie between 0 and Count() - 1.
const gFsckRow& gFsckMessageTable::Row(int index) { return kRows[index]; }

QString gFsckMessageTable::Translate(const QString& message, gFsckFlags& flags, int* index)
{
    QString text = gDriveCheckOutput::WithoutVolumeMarks(message);
    if (index)
        *index = -1;
    for (int i = 0; i < Count(); ++i) {
        const gFsckRow& row = kRows[i];
        if (!Global_Localise(text, QString::fromLatin1(row.sought), row.Replacement()))
            continue;
        if (index)
            *index = i;
        switch (row.action) {
        case A::NeedsRepair:
            // Once a rechecking message has set finalcheck, a need for repair means the repair has
            // failed.
            if (flags.finalcheck)
                text = gDriveRepair_TheVolumeCouldNotBeRepaired();
            break;
        case A::AppearsOK:
            // After a fatal error the reassuring phrase is cut from the text.
            if (flags.fatalerror)
                text.remove(gDriveRepair_TheVolumeAppearsOK(), Qt::CaseInsensitive);
            flags.lastscan = false;
            break;
        case A::RepairedSuccessfully:
            text.clear();
            flags.lastscan = false;
            break;
        case A::Rechecking:
            flags.finalcheck = true;
            break;
        case A::None:
            break;
        }
        break;
    }
    return text;
}
