#include "install/ETPhoneHomeSocket.h"

#include "core/gOstrelleGlobals.h"
#include "install/DelayedConnector.h"
#include "install/ETPhoneHomeWindow.h"
#include "install/WebCheckSettings.h"
#include "install/WebVersion.h"

namespace {
int& DelayMs() {
  static int ms = ETPhoneHomeSocket::kDelayMs;
  return ms;
}
int& TimeLimitMs() {
  static int ms = ETPhoneHomeSocket::kTimeLimitMs;
  return ms;
}
}  // namespace

void ETPhoneHomeSocket::SetTimesForTesting(int delayMs, int timeLimitMs) {
  DelayMs() = delayMs;
  TimeLimitMs() = timeLimitMs;
}

ETPhoneHomeSocket::ETPhoneHomeSocket(QObject* parent) : QTcpSocket(parent) {
  limit_.setSingleShot(true);
  connect(&limit_, &QTimer::timeout, this, &ETPhoneHomeSocket::OnTimeLimit);
  connect(this, &QTcpSocket::connected, this, &ETPhoneHomeSocket::OnConnected);
  connect(this, &QTcpSocket::readyRead, this, &ETPhoneHomeSocket::OnReadyRead);
  connect(this, &QTcpSocket::disconnected, this, &ETPhoneHomeSocket::OnDisconnected);
  connect(this, &QTcpSocket::errorOccurred, this, &ETPhoneHomeSocket::OnError);
}

ETPhoneHomeSocket::~ETPhoneHomeSocket() {
  disconnect(this, nullptr, this, nullptr);
  delete ETPhoneHome.data();
}

void ETPhoneHomeSocket::Constructor() {
  try {
    host_ = WebCheckSettings::Host();
    port_ = WebCheckSettings::Port();
    Delayed = new DelayedConnector(this);
    Delayed->Constructor(this, DelayMs());
  } catch (...) {
    Global_DoNothing();
  }
}

void ETPhoneHomeSocket::Connect() {
  try {
    if (started_) return;
    started_ = true;
    limit_.start(TimeLimitMs());
    connectToHost(host_, port_);
  } catch (...) {
    Global_DoNothing();
  }
}

QByteArray ETPhoneHomeSocket::Request() {
  const QString port = WebCheckSettings::Port() == 80 ? QString() : u':' + QString::number(WebCheckSettings::Port());
  return "GET " + WebCheckSettings::VersionPath().toLatin1() + " HTTP/1.1\r\nHost: " +
         (WebCheckSettings::Host() + port).toLatin1() + "\r\n\r\n";
}

bool ETPhoneHomeSocket::AnnouncesNewer(const QByteArray& body, const QString& own) {
  static const QByteArray marker = "current version:";
  const QByteArray lower = body.toLower();
  const qsizetype at = lower.indexOf(marker);
  if (at < 0 || lower.indexOf(marker, at + 1) >= 0) return false;
  QByteArray rest = body.mid(at + marker.size());
  const qsizetype lineEnd = rest.indexOf('\n');
  if (lineEnd >= 0) rest.truncate(lineEnd);
  const std::optional<WebVersion> remote = WebVersion::Parse(QString::fromLatin1(rest));
  const std::optional<WebVersion> mine = WebVersion::Parse(own);
  return remote && mine && WebVersion::Compare(*remote, *mine) > 0;
}

void ETPhoneHomeSocket::OnConnected() {
  try {
    write(Request());
  } catch (...) {
    Global_DoNothing();
  }
}

void ETPhoneHomeSocket::OnReadyRead() {
  try {
    if (ended_) return;
    // Never more than the cap is taken in.
    const QByteArray bytes = read(kCapBytes + 1);
    if (reader_.Feed(bytes) != HttpReplyReader::State::Reading) Examine();
  } catch (...) {
    Global_DoNothing();
  }
}

void ETPhoneHomeSocket::OnDisconnected() {
  try {
    if (ended_) return;
    if (bytesAvailable() > 0) reader_.Feed(read(kCapBytes + 1));
    reader_.Closed();
    Examine();
  } catch (...) {
    Global_DoNothing();
  }
}

void ETPhoneHomeSocket::OnError(QAbstractSocket::SocketError error) {
  try {
    if (ended_ || error == QAbstractSocket::RemoteHostClosedError) return;  // the end of the reply
    End(QStringLiteral("no answer (%1)").arg(errorString()));
  } catch (...) {
    Global_DoNothing();
  }
}

void ETPhoneHomeSocket::OnTimeLimit() {
  try {
    End(QStringLiteral("no complete answer within %1 ms").arg(TimeLimitMs()));
  } catch (...) {
    Global_DoNothing();
  }
}

void ETPhoneHomeSocket::Examine() {
  if (ended_) return;
  if (reader_.state() == HttpReplyReader::State::Failed) {
    End(reader_.Reason());
    return;
  }
  if (reader_.state() != HttpReplyReader::State::Complete) return;
  if (!AnnouncesNewer(reader_.Body(), WebCheckSettings::OwnVersion())) {
    End(QStringLiteral("no newer version announced"));
    return;
  }
  End(QStringLiteral("a newer version is announced"));
  if (!opened_) {
    opened_ = true;
    ETPhoneHome = new ETPhoneHomeWindow();
  }
}

void ETPhoneHomeSocket::End(const QString& why) {
  if (ended_) return;
  ended_ = true;
  limit_.stop();
  Application_Log(QStringLiteral("Web version check: ") + why);
  abort();
  emit CheckEnded();
}
