#include "install/HttpReplyReader.h"

#include <QList>
#include <QRegularExpression>

HttpReplyReader::State HttpReplyReader::Fail(const QString& reason) {
  state_ = State::Failed;
  reason_ = reason;
  body_.clear();
  return state_;
}

HttpReplyReader::State HttpReplyReader::Feed(const QByteArray& bytes) {
  if (state_ != State::Reading) return state_;
  received_ += bytes;
  if (received_.size() > cap_) return Fail(QStringLiteral("the reply is longer than %1 bytes").arg(cap_));
  if (!headRead_ && ReadHead() != State::Reading) return state_;
  if (!headRead_) return state_;
  body_ = received_.mid(bodyStart_);
  if (contentLength_ >= 0) {
    if (body_.size() > contentLength_) return Fail(QStringLiteral("the body is longer than its Content-Length"));
    if (body_.size() == contentLength_) state_ = State::Complete;
  }
  return state_;
}

HttpReplyReader::State HttpReplyReader::Closed() {
  if (state_ != State::Reading) return state_;
  if (!headRead_) return Fail(QStringLiteral("the connection closed before the reply's head ended"));
  if (contentLength_ >= 0) return Fail(QStringLiteral("the connection closed before the body ended"));
  state_ = State::Complete;
  return state_;
}

HttpReplyReader::State HttpReplyReader::ReadHead() {
  const qsizetype end = received_.indexOf("\r\n\r\n");
  if (end < 0) return state_;
  const QList<QByteArray> lines = received_.left(end).split('\n');
  static const QRegularExpression status(QStringLiteral("^HTTP/1\\.[01] ([0-9]{3})( .*)?$"));
  const QRegularExpressionMatch m = status.match(QString::fromLatin1(lines.first().trimmed()));
  if (!m.hasMatch()) return Fail(QStringLiteral("not an HTTP reply"));
  if (m.captured(1) != QStringLiteral("200")) return Fail(QStringLiteral("status %1").arg(m.captured(1)));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return Fail(QStringLiteral("a malformed header line"));
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "transfer-encoding" && value.toLower() != "identity")
      return Fail(QStringLiteral("a body in transfer encoding %1").arg(QString::fromLatin1(value)));
    if (name == "content-length") {
      bool ok = false;
      const qlonglong length = value.toLongLong(&ok);
      if (!ok || length < 0 || (contentLength_ >= 0 && contentLength_ != length))
        return Fail(QStringLiteral("a malformed Content-Length"));
      if (length > cap_) return Fail(QStringLiteral("the reply is longer than %1 bytes").arg(cap_));
      contentLength_ = length;
    }
  }
  headRead_ = true;
  bodyStart_ = end + 4;
  return state_;
}
