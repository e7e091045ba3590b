#pragma once
// What the unmount and mount windows share about their command lines and
// shells: the command words of this platform (refused when a word could
// change what a line does), ending a bash that still runs, and the cancel
// gesture.

#include "platform/MountQueries.h"
#include "shell/mount/gDriveMountCommands.h"

class QKeyEvent;
class gPrivilegedShell;

class gDriveMountShells {
public:
    // The platform's words, or all empty when one of them holds anything but
    // letters, digits and "/._+-" (a word is put into the line as it is).
    static gDriveCommandWords Words(const platform::MountCommandWords& words);
    static bool IsCommandWord(const QString& word);

    // Interrupts what runs in the shell's bash and ends it (Done follows);
    // false when no bash runs.
    static bool StopShell(gPrivilegedShell* shell);
    // Ends the bash and its commands at once.
    static void EndNow(gPrivilegedShell* shell);

    // The kernel nodes of disk's mounted volumes (itself or its slices), for
    // the unmount line without the arbitration service; a medium without a
    // node gives "" (which refuses the line).
    static QStringList MountedNodes(platform::MountQueries& queries, const QString& disk);

    // Control-period (Command-period on Mac OS X).
    static bool IsCancelGesture(const QKeyEvent* event);
};
