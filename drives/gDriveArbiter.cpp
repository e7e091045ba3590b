#include "drives/gDriveArbiter.h"

#include "core/gOstrelleGlobals.h"
#include "drives/gDriveFunctions.h"
#include "platform/DriveQueries.h"

#include <QApplication>

namespace {

// Qt tells the active window but keeps no stacking order: the active window
// counts as the frontmost, the others follow in creation order.
QList<QWidget*> VisibleWindows() {
  QList<QWidget*> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || !w->isWindow()) continue;
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet) continue;
    windows.push_back(w);
  }
  QWidget* active = QApplication::activeWindow();
  if (active && windows.removeOne(active)) windows.prepend(active);
  return windows;
}

}  // namespace

gDriveArbiter::gDriveArbiter(QObject* parent) : QTimer(parent) {
  OpenWindows = VisibleWindows;
  setSingleShot(false);
  setInterval(500);
  connect(this, &QTimer::timeout, this, &gDriveArbiter::Tick);
}

void gDriveArbiter::Tick() {
  try {
    if (gApplication_IsFront) {
      const QList<QWidget*> windows = OpenWindows ? OpenWindows() : QList<QWidget*>();
      if (windows.size() == 1 && !gDriveBuildDriveListInProgress) {
        platform::DriveQueries& queries = platform::TheDriveQueries();
        const qint32 devices = queries.deviceNodeCount();
        const qint32 mounts = queries.mountCount();
        // A disk swapped for another with as many nodes keeps the counts;
        // the signature the discovery keeps its listing by tells it apart.
        const QString signature = queries.deviceSignature();
        if (mounts != gDriveOldDriveCount || devices != gDriveOldDeviceCount || signature != gDriveOldDeviceSignature) {
          gDriveOldDeviceCount = devices;
          gDriveOldDriveCount = mounts;
          gDriveOldDeviceSignature = signature;
          emit BuildDriveList();
        }
      } else if (!windows.isEmpty() &&
                 windows.front()->windowTitle().compare(QStringLiteral("Korvane"), Qt::CaseInsensitive) == 0) {
        QWidget* rearmost = windows.back();
        rearmost->raise();
        rearmost->activateWindow();
      }
    }
    setInterval(3000);
  } catch (...) {
    Application_BetaError(QStringLiteral("DA/E/A"));
  }
}
