#pragma once
// The keyboard's state at this moment, not the queue of key events: which
// modifier keys are down, and whether a key given by its Mac OS X virtual key
// code is down (123 is Left Arrow). Modifiers come from the windowing system;
// other keys from an application-wide watch of key presses and releases,
// which Install starts (the application does so when it opens).
//
// Command, Control, Option and Shift are Qt's Control, Meta, Alt and Shift on
// Mac OS X; elsewhere Command is Control and Control is Meta (the Super key),
// so holding all four means the same four physical keys everywhere.

#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class gKeyboard : public QObject {
  Q_OBJECT
 public:
  // Starts watching key events (idempotent). Needs the application object.
  static void Install();

  static bool CommandKey();
  static bool ControlKey();
  static bool OptionKey();
  static bool ShiftKey();
  static bool AsyncKeyDown(int macKeyCode);

  struct State {
    bool command = false, control = false, option = false, shift = false;
    QSet<int> keysDown;   // Mac virtual key codes
  };
  // Tests set the state that every query answers from; nullopt restores the
  // real keyboard.
  static void SetStateForTesting(std::optional<State> state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  gKeyboard() = default;
  QSet<int> down_;
};
