/*
 * Picks the window in front, falling back step by step, and centres the given window on it or on
 * the screen.
 */
#include "install/InstallForm.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

namespace InstallForm {

void PlaceOverFront(QWidget* window) {
  QWidget* front = QApplication::activeWindow();
  if (!front || front == window) front = QApplication::activeModalWidget();
  if (!front || front == window) {
    front = nullptr;
    // The main window (the application's one main window), else any other
    // visible window.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w == window || !w->isVisible() || w->isMinimized()) continue;
      if (qobject_cast<QMainWindow*>(w)) {
        front = w;
        break;
      }
      // The first other visible window is only remembered; the loop goes on, since a main window
      // later in the list still wins.
      if (!front) front = w;
    }
  }
  QRect over;
  if (front) {
    over = front->frameGeometry();
  } else if (const QScreen* screen = window->screen() ? window->screen() : QApplication::primaryScreen()) {
    over = screen->availableGeometry();
  }
  if (over.isValid()) window->move(over.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace InstallForm
