#include "windowkit/Global_Dialog.h"

#include "core/gOstrelleGlobals.h"
#include "windowkit/gDialogWindow.h"

#include <atomic>
#include <memory>

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

namespace {

std::function<void(gDialogWindow*)>& Observer() {
  static std::function<void(gDialogWindow*)> observer;
  return observer;
}

bool RunOnGuiThread(const QImage& icon, const QImage& mask, const QString& message, bool canCancel,
                    const QString& helpName, QWidget* parent) {
  try {
    gDialogWindow dialog(parent);
    if (Observer()) {
      // Tests answer the dialog as soon as it runs.
      QPointer<gDialogWindow> shown(&dialog);
      QMetaObject::invokeMethod(
          &dialog, [shown] { if (shown && Observer()) Observer()(shown); }, Qt::QueuedConnection);
    }
    dialog.Constructor(icon, mask, message, canCancel, helpName, parent);
    return dialog.result;
  } catch (...) {
    Global_DoNothing();
    return false;
  }
}

}  // namespace

bool Global_Dialog(const QImage& icon, const QImage& mask, const QString& message, bool canCancel,
                   const QString& helpName, QWidget* parent) {
  try {
    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return false;
    if (QThread::currentThread() == app->thread())
      return RunOnGuiThread(icon, mask, message, canCancel, helpName, parent);
    // Off the GUI thread (the drive discovery worker): the dialog runs on the
    // GUI thread and this thread waits for its answer. Widgets may only ever
    // be made and shown there. The wait ends early, with false, when this
    // thread is asked to stop or the application is going away, so a GUI
    // thread that waits for the worker at shut-down is never blocked by it.
    struct Call {
      QSemaphore done;
      std::atomic<bool> abandoned{false};   // the caller stopped waiting
      bool answer = false;
    };
    auto call = std::make_shared<Call>();
    const QPointer<QWidget> parentWindow(parent);
    QMetaObject::invokeMethod(
        app,
        [call, icon, mask, message, canCancel, helpName, parentWindow, hadParent = parent != nullptr] {
          if (!call->abandoned && !(hadParent && !parentWindow))
            call->answer = RunOnGuiThread(icon, mask, message, canCancel, helpName, parentWindow);
          call->done.release();
        },
        Qt::QueuedConnection);
    QThread* self = QThread::currentThread();
    while (!call->done.tryAcquire(1, 50)) {
      if (self->isInterruptionRequested() || QCoreApplication::closingDown()) {
        call->abandoned = true;   // a dialog nobody waits for is not shown
        return false;
      }
    }
    return call->answer;
  } catch (...) {
    Global_DoNothing();
    return false;
  }
}

namespace gDialogTesting {
void SetDialogObserver(std::function<void(gDialogWindow*)> observer) { Observer() = std::move(observer); }
}  // namespace gDialogTesting
