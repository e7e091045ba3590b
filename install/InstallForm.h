#pragma once
// What the installer's, the uninstaller's and the New Version window's forms
// share: the window's content under the shared menus (a bar of its own where
// the system has no global one), and the faces of their Go, Close and Show
// Help picture buttons with the title in the caption under each.

#include <QString>

class QLabel;
class QWidget;
class gCanvasButton;

namespace InstallForm {

// The content widget of `window`, below the menu bar, at the given size.
QWidget* Column(QWidget* window, int width, int height);

void SetupGo(gCanvasButton* button, QLabel* caption, const QString& title, const QString& description);
void SetupClose(gCanvasButton* button, QLabel* caption);
void SetupHelp(gCanvasButton* button, QLabel* caption);

// Moves a top-level window so that it is centred over the window in front:
// the active window, or where none is active (no window manager, the
// application in the background) the modal window open, else the main
// window, else any visible window; with none, over the middle of the screen.
void PlaceOverFront(QWidget* window);

}  // namespace InstallForm
