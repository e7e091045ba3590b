#include "install/InstallForm.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QVBoxLayout>

namespace S = gOstrelleLanguageStrings;

namespace InstallForm {

QWidget* Column(QWidget* window, int width, int height) {
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
#ifndef Q_OS_MACOS
  // Elsewhere than on Mac OS X every window carries the shared menus itself.
  column->setMenuBar(MenuBar1::Accessor()->CreateViewFor(window));
#endif
  auto* form = new QWidget(window);
  form->setMinimumSize(width, height);
  column->addWidget(form);
  return form;
}

void SetupGo(gCanvasButton* button, QLabel* caption, const QString& title, const QString& description) {
  button->Setup(gBrandingGeneric::gGoButton(), gBrandingGeneric::gGoButtonMask(), QImage(), QImage(), title,
                description, caption, nullptr, true, nullptr);
}

void SetupClose(gCanvasButton* button, QLabel* caption) {
  button->Setup(gBrandingGeneric::gCloseButton(), gBrandingGeneric::gCloseButtonMask(), QImage(), QImage(),
                S::kCaption_Close(), S::kText_ButtonClose(), caption, nullptr, true, nullptr);
}

void SetupHelp(gCanvasButton* button, QLabel* caption) {
  button->Setup(buttonhelp(), buttonhelpmask(), QImage(), QImage(), S::kCaption_ShowHelp(), S::kText_ButtonShowHelp(),
                caption, nullptr, true, nullptr);
}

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
