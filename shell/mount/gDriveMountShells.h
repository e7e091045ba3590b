#pragma once
// What the unmount and mount windows share about their shells and keys:
// the command words of this platform (refused when a word could change what
// a command line does), ending a bash that still runs before a window
// closes, and the cancel gesture.

#include "platform/MountQueries.h"
#include "shell/mount/gDriveMountCommands.h"

class QDialog;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QProgressBar;
class gCanvasButton;
class gPrivilegedShell;

class gDriveMountShells {
public:
    // How long a closing window waits for an interrupted bash to end before
    // it ends the bash and its commands by force.
    static constexpr int kCloseWaitMs = 6000;

    // The platform's words, or all empty when one of them holds anything but
    // letters, digits and "/._+-" (a word is put into the line as it is).
    static gDriveCommandWords Words(const platform::MountCommandWords& words);
    static bool IsCommandWord(const QString& word);

    // Interrupts what runs in the shell's bash and ends it (Done follows);
    // false when no bash runs.
    static bool StopShell(gPrivilegedShell* shell);
    // Ends the bash and its commands at once.
    static void EndNow(gPrivilegedShell* shell);

    // The form both windows share: 300 x 110, fixed, a close and a minimise
    // box; a group box filling it, the 48 x 48 icon centred at the top, the
    // device label and an indeterminate busy bar that nothing changes.
    struct Form {
        QGroupBox* group = nullptr;
        gCanvasButton* icon = nullptr;
        QLabel* text = nullptr;
        QProgressBar* bar = nullptr;
    };
    static Form LayOut(QDialog* window, const QString& title);

    // Control-period (Command-period on Mac OS X).
    static bool IsCancelGesture(const QKeyEvent* event);
};
