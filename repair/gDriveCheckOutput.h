#pragma once
// What one output line of the verify and repair window's shell means: the
// reading of the lines of fsck_hfs -g, diskutil, Extentor and the window's own
// end markers. Pure text in, a verdict out, so every rule is checked without a
// window.
//
// The rules are strict where a line decides something: an end marker counts
// only as a whole line, and the checker's verdict only as the message field
// of a status line that is exactly the verdict, so neither the shell's echo
// of a command line nor a volume or file name inside a message can pass for
// one. Every test reads the line without one leading line feed.

#include <QByteArray>
#include <QString>

class gDriveCheckOutput {
public:
    enum class Kind {
        Other,                 // dropped
        StepEnd,               // "COMPLETEDSTEP"
        JournalEnd,            // "COMPLETEDJOURNAL"
        JournalRefused,        // "JOURNALREFUSED": the journal switch's command failed
        EngineVerified,        // Extentor's verify ran to its end: "DATA,AnalyseBitmap,USEDBLOCKS,..."
        JournalReplayed,       // Extentor's journal replay left the journal empty:
                               // "DATA,ReplayJournal,Completed,<transactions>,<blocks>"
        ExtentsProgress,       // "PROGRESS,Processing the extents btree,done,total,node,records"
        CatalogProgress,       // "PROGRESS,Processing the catalog btree,..."
        Percent,               // fsck_hfs: "(25 %)"
        Fatal,                 // "FATALDISKERROR: text"
        Status,                // fsck_hfs: (S ... "message" ...)
        FsckError,             // fsck_hfs: (E ...
        PermissionsStart,      // diskutil: "Determining correct file permissions"
        PermissionsEnd,        // "Verify/repair finished"
        PermissionsNotEnabled, // "Error (-9973)"
        InvalidRequest,        // "Error (-9998)"
        Corrected,             // "Owner and group corrected on" / "Permissions corrected on"
    };

    struct Reading {
        Kind kind = Kind::Other;
        QString text;          // Status: the message; Fatal: the engine's text; ExtentsProgress:
                               // the engine's heading; Corrected: the line
        double percent = 0;    // progress kinds: 0 to 100
        qint64 transactions = 0; // JournalReplayed: how many were written
        bool verdictOk = false;          // Status: the checker says the volume is OK
        bool verdictNeedsRepair = false; // Status: needs repair, or could not be repaired
    };

    // The line as delivered (no carriage return; maybe a leading line feed).
    static Reading Read(const QByteArray& line);

    // A checker's message without the placeholders where it names the volume
    // or a file ("%@ ", "%s ", and the numbered "%1$@ ", "%2$s ").
    static QString WithoutVolumeMarks(const QString& message);
    // The line as its tests read it: UTF-8, without one leading line feed.
    static QString WorkingText(const QByteArray& line);
    // done of total as a percentage, 0 to 100; 0 for a total of 0 or less.
    static double Ratio(double done, double total);
    // The leading decimal number of a text, 0 when there is none.
    static double Val(const QString& text);
    // Field n (from 1) of text at separator; "" when missing.
    static QString Field(const QString& text, QChar separator, int n);
};
