#include "install/DelayedConnector.h"

#include "core/gOstrelleGlobals.h"
#include "install/ETPhoneHomeSocket.h"

DelayedConnector::DelayedConnector(QObject* parent) : QTimer(parent) {
  connect(this, &QTimer::timeout, this, &DelayedConnector::Action);
}

void DelayedConnector::Constructor(ETPhoneHomeSocket* socket, int delayMs) {
  try {
    myparent = socket;
    setSingleShot(true);
    start(delayMs);
  } catch (...) {
    Global_DoNothing();
  }
}

void DelayedConnector::Action() {
  try {
    if (myparent) myparent->Connect();
  } catch (...) {
    Global_DoNothing();
  }
}
