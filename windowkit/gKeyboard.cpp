#include "windowkit/gKeyboard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

namespace {

std::optional<gKeyboard::State>& Override() {
  static std::optional<gKeyboard::State> state;
  return state;
}

QPointer<gKeyboard>& Watcher() {
  static QPointer<gKeyboard> watcher;
  return watcher;
}

// The Mac virtual key codes of the keys anyone asks about.
int MacKeyCode(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Left: return 123;
    case Qt::Key_Right: return 124;
    case Qt::Key_Down: return 125;
    case Qt::Key_Up: return 126;
    case Qt::Key_Escape: return 53;
    case Qt::Key_Return: return 36;
    case Qt::Key_Enter: return 76;
    case Qt::Key_Space: return 49;
    default: return -1;
  }
}

Qt::KeyboardModifiers Modifiers() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return Qt::NoModifier;
  return QGuiApplication::queryKeyboardModifiers();
}

}  // namespace

void gKeyboard::Install() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || Watcher()) return;
  auto* watcher = new gKeyboard;
  watcher->setParent(app);
  app->installEventFilter(watcher);
  Watcher() = watcher;
}

bool gKeyboard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int code = MacKeyCode(key->key());
    if (code >= 0 && !key->isAutoRepeat()) {
      if (event->type() == QEvent::KeyPress)
        down_.insert(code);
      else
        down_.remove(code);
    }
  } else if (event->type() == QEvent::ApplicationDeactivate) {
    down_.clear();   // releases outside the application are never seen
  }
  return QObject::eventFilter(watched, event);
}

// Qt already reports Command as Control (and Control as Meta) on Mac OS X.
static constexpr Qt::KeyboardModifier kCommand = Qt::ControlModifier;
static constexpr Qt::KeyboardModifier kControl = Qt::MetaModifier;

bool gKeyboard::CommandKey() { return Override() ? Override()->command : bool(Modifiers() & kCommand); }
bool gKeyboard::ControlKey() { return Override() ? Override()->control : bool(Modifiers() & kControl); }
bool gKeyboard::OptionKey() { return Override() ? Override()->option : bool(Modifiers() & Qt::AltModifier); }
bool gKeyboard::ShiftKey() { return Override() ? Override()->shift : bool(Modifiers() & Qt::ShiftModifier); }

bool gKeyboard::AsyncKeyDown(int macKeyCode) {
  if (Override()) return Override()->keysDown.contains(macKeyCode);
  return Watcher() && Watcher()->down_.contains(macKeyCode);
}

void gKeyboard::SetStateForTesting(std::optional<State> state) { Override() = std::move(state); }
