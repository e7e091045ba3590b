#pragma once
// The fsck message table: every message of fsck_hfs that the verify and
// repair window knows, with the text the window shows in its place (one of
// gDriveCheckLanguageStrings, or a fixed text) and what four of them do to
// the window's job flags. The rows are data (gFsckMessageTable.def), tried
// in order; the first whose sought text occurs in a message (letter case
// ignored) replaces it there and no later row is tried.

#include <QString>

enum class gFsckAction {
    None,
    NeedsRepair,           // during the final check: "The volume could not be repaired."
    AppearsOK,             // dropped after a fatal engine error; ends lastscan
    RepairedSuccessfully,  // an empty line; ends lastscan
    Rechecking,            // the final check has begun
};

struct gFsckRow {
    const char* sought;
    const QString& (*constant)();  // the replacement's text, or nullptr
    const char* literal;           // the fixed replacement when constant is nullptr
    gFsckAction action;

    QString Replacement() const;
};

// The job flags that Translate reads and changes.
struct gFsckFlags {
    bool finalcheck = false;
    bool lastscan = false;
    bool fatalerror = false;
};

class gFsckMessageTable {
public:
    static int Count();
    static const gFsckRow& Row(int index);

    // The message as the log shows it: "%@ " and "%s " taken out, then the
    // first matching row's replacement put in and its action done on flags.
    // index, when given, receives the row used (-1 for none).
    static QString Translate(const QString& message, gFsckFlags& flags, int* index = nullptr);
};
