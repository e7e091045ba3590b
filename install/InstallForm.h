#pragma once
// Where the installer's, the uninstaller's and the New Version window open.
// (Their forms are the window kit's job-window column and button faces.)

class QWidget;

namespace InstallForm {

// Moves a top-level window so that it is centred over the window in front:
// the active window, or where none is active (no window manager, the
// application in the background) the modal window open, else the main
// window, else any visible window; with none, over the middle of the screen.
void PlaceOverFront(QWidget* window);

}  // namespace InstallForm
