#include "windowkit/Global_Dialog.h"

#include "core/gOstrelleGlobals.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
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
    // be made and shown there.
    bool answer = false;
    const bool delivered = QMetaObject::invokeMethod(
        app,
        [&] {
          answer = RunOnGuiThread(icon, mask, message, canCancel, helpName, parent);
        },
        Qt::BlockingQueuedConnection);
    return delivered && answer;
  } catch (...) {
    Global_DoNothing();
    return false;
  }
}

namespace gDialogTesting {
void SetDialogObserver(std::function<void(gDialogWindow*)> observer) { Observer() = std::move(observer); }
}  // namespace gDialogTesting
