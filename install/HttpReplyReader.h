#pragma once
// Reads the reply to the web version check's request as it arrives, in
// whatever pieces: the status line (only "HTTP/1.x 200" is taken), the
// header lines, and the body, collected across reads until it ends (at its
// Content-Length, or where the server closes the connection when it names
// none). More than the cap in all, a chunked body, or a malformed reply end
// the reading as failed, with the reason.

#include <QByteArray>
#include <QString>

class HttpReplyReader {
 public:
  enum class State { Reading, Complete, Failed };

  explicit HttpReplyReader(qsizetype cap) : cap_(cap) {}

  // Bytes that arrived; the state after them.
  State Feed(const QByteArray& bytes);
  // The server closed the connection.
  State Closed();

  State state() const { return state_; }
  const QByteArray& Body() const { return body_; }
  const QString& Reason() const { return reason_; }

 private:
  State Fail(const QString& reason);
  State ReadHead();
  qsizetype cap_;
  State state_ = State::Reading;
  QByteArray received_;
  bool headRead_ = false;
  qsizetype bodyStart_ = 0;
  qsizetype contentLength_ = -1;
  QByteArray body_;
  QString reason_;
};
