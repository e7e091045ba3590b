#pragma once
// The application's one message and question call. Shows gDialogWindow with
// the icon (drawn through its mask, both scaled to 128 by 128), the message,
// OK, Cancel when canCancel, and Show Help opening helpName; returns true
// when the user accepted (OK, Return or Enter) and false for every other way
// of closing and for any failure.
//
// With a parent window the dialog is modal within it, without one it is
// modal to the whole application; either way the call returns only when the
// dialog has closed, and other windows' timers and shells keep running
// meanwhile.
//
// It may be called from any thread (the drive discovery worker calls it): the
// dialog always runs on the GUI thread, and a caller on another thread waits
// for the answer. That wait ends with false as soon as the calling thread is
// asked to stop (QThread::requestInterruption) or the application is closing
// down, so a window that stops its worker and waits for it cannot hang.

#include <QImage>
#include <QString>

#include <functional>

class QWidget;
class gDialogWindow;

bool Global_Dialog(const QImage& icon, const QImage& mask, const QString& message, bool canCancel,
                   const QString& helpName, QWidget* parent);

namespace gDialogTesting {
// Tests see each dialog after it is set up and before it runs (to answer it);
// an empty function restores the plain behaviour.
void SetDialogObserver(std::function<void(gDialogWindow*)> observer);
}  // namespace gDialogTesting
