#pragma once
// Shared by the window kit's tests: running code once a modal window's loop
// has started, and waiting for a condition with the event loop turning.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Turns the event loop until `done` holds or a generous limit passes (a
// guard against hanging, not a measure of time). Returns done().
inline bool SpinUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Runs `action` from the event loop as soon as it turns, which for a modal
// window means inside its own loop.
inline void Soon(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }
