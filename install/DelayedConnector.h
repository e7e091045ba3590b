#pragma once
// The one-shot timer that starts the web version check's connection a while
// after start-up (1000 ms), so that start-up never waits for the network.

#include <QPointer>
#include <QTimer>

class ETPhoneHomeSocket;

class DelayedConnector : public QTimer {
  Q_OBJECT
 public:
  explicit DelayedConnector(QObject* parent = nullptr);
  // Arms the timer to connect `socket` once, after `delayMs`.
  void Constructor(ETPhoneHomeSocket* socket, int delayMs = 1000);

  QPointer<ETPhoneHomeSocket> myparent;  // not owned

  void Action();
};
