#pragma once
// A command run to its end for the packaging tests, bounded in time: its
// exit status (-1 when it crashed or ran past the limit and was killed) and
// everything it printed.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct Outcome {
  int status = -1;
  QByteArray output;
};

inline Outcome Execute(const QString& program, const QStringList& args, int limitMs = 120000,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setProcessEnvironment(env);
  p.start(program, args);
  Outcome r;
  if (!p.waitForFinished(limitMs)) {
    p.kill();
    p.waitForFinished();
    r.output = p.readAll() + "\n(time limit)";
    return r;
  }
  r.output = p.readAll();
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return r;
}
