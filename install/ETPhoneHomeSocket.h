#pragma once
// The web version check: once per run, a while after start-up, one HTTP/1.1
// GET of the version file from the update host (WebCheckSettings), and the
// New Version window when the body announces, after "Current Version:", a
// version newer than this one. Everything runs on the event loop.
//
// The check ends silently, only logged, on every failure: no connection, a
// reply that is not "200", longer than the cap, slow beyond the time limit
// (from the start of connecting to the end of the body), a body whose
// marker is missing or there twice, text that is not a version. It never
// retries, and the window opens at most once per run.

#include "install/HttpReplyReader.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

class DelayedConnector;
class ETPhoneHomeWindow;

class ETPhoneHomeSocket : public QTcpSocket {
  Q_OBJECT
 public:
  static constexpr int kDelayMs = 1000;
  static constexpr int kTimeLimitMs = 10000;
  static constexpr qsizetype kCapBytes = 4096;

  explicit ETPhoneHomeSocket(QObject* parent = nullptr);
  ~ETPhoneHomeSocket() override;

  DelayedConnector* Delayed = nullptr;
  // The New Version window once opened; the check opens no second one.
  QPointer<ETPhoneHomeWindow> ETPhoneHome;

  // Takes the host and port of the settings and arms the delayed connection.
  void Constructor();
  // Starts connecting (the delayed connector's action).
  void Connect();

  // The request's bytes: the three lines, each ending in CR LF.
  static QByteArray Request();
  // Whether a body announces a version newer than `own`.
  static bool AnnouncesNewer(const QByteArray& body, const QString& own);

  // The check has ended, one way or the other.
  bool Ended() const { return ended_; }

  // Tests: the delay before connecting and the time limit.
  static void SetTimesForTesting(int delayMs, int timeLimitMs);

 signals:
  void CheckEnded();

 private:
  void OnConnected();
  void OnReadyRead();
  void OnDisconnected();
  void OnError(QAbstractSocket::SocketError error);
  void OnTimeLimit();
  void Examine();
  void End(const QString& why);

  QString host_;
  quint16 port_ = 0;
  bool opened_ = false;
  bool ended_ = false;
  bool started_ = false;
  QTimer limit_;
  HttpReplyReader reader_{kCapBytes};
};
