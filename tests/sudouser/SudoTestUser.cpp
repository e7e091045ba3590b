#include "SudoTestUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {
constexpr int kLimitMs = 30000;
QString SudoersOf(const QString& user) { return QStringLiteral("/etc/sudoers.d/") + user; }
}  // namespace

bool SudoTestUser::Run(const QString& program, const QStringList& args, const QByteArray& input) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(kLimitMs)) return false;
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(kLimitMs)) return false;
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool SudoTestUser::Possible(QString* why) {
  if (geteuid() != 0) {
    *why = QStringLiteral("needs root: creates a test user and its sudoers rule");
    return false;
  }
  if (!QFile::exists(QStringLiteral("/usr/bin/sudo")) || !QFile::exists(QStringLiteral("/usr/sbin/runuser"))) {
    *why = QStringLiteral("needs sudo and runuser");
    return false;
  }
  return true;
}

void SudoTestUser::Remove(const QString& user) {
  QFile::remove(SudoersOf(user));
  if (const passwd* pw = getpwnam(user.toLatin1().constData())) {
    // Everything the user still runs is this test's own.
    const uid_t uid = pw->pw_uid;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool number = false;
      const int id = pid.toInt(&number);
      if (number && QFileInfo(QStringLiteral("/proc/") + pid).ownerId() == uid) ::kill(id, SIGKILL);
    }
  }
  Run(QStringLiteral("/usr/sbin/userdel"), {user});
}

void SudoTestUser::RemoveStale(const QString& prefix) {
  QFile passwdFile(QStringLiteral("/etc/passwd"));
  if (!passwdFile.open(QIODevice::ReadOnly)) return;
  const QRegularExpression name(QStringLiteral("^") + QRegularExpression::escape(prefix) + QStringLiteral("([0-9]+)$"));
  for (const QByteArray& line : passwdFile.readAll().split('\n')) {
    const QString user = QString::fromLatin1(line.left(line.indexOf(':')));
    const QRegularExpressionMatch m = name.match(user);
    if (m.hasMatch() && !QFileInfo::exists(QStringLiteral("/proc/") + m.captured(1))) Remove(user);
  }
}

std::unique_ptr<SudoTestUser> SudoTestUser::Make(const QString& prefix, QString* why, const QString& defaults,
                                                const QString& passwordTail) {
  if (!Possible(why)) return nullptr;
  RemoveStale(prefix);
  std::unique_ptr<SudoTestUser> user(new SudoTestUser);
  user->name = prefix + QString::number(QCoreApplication::applicationPid());
  Remove(user->name);
  if (!Run(QStringLiteral("/usr/sbin/useradd"), {"-M", "-s", "/bin/bash", user->name})) {
    *why = QStringLiteral("useradd failed");
    return nullptr;
  }
  quint32 r[4];
  QRandomGenerator::system()->fillRange(r);
  user->password = QStringLiteral("Kv");
  for (quint32 w : r) user->password += QString::number(w, 36);
  user->password += passwordTail;
  if (!Run(QStringLiteral("/usr/sbin/chpasswd"), {}, user->name.toUtf8() + ':' + user->password.toUtf8() + '\n')) {
    *why = QStringLiteral("chpasswd failed");
    return nullptr;
  }
  // (a name with a full stop is one sudo does not read)
  const QString draft = SudoersOf(user->name) + QStringLiteral(".draft");
  QFile f(draft);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    *why = QStringLiteral("cannot write the sudoers rule");
    return nullptr;
  }
  if (!defaults.isEmpty()) f.write("Defaults:" + user->name.toLatin1() + ' ' + defaults.toLatin1() + '\n');
  f.write(user->name.toLatin1() + " ALL=(root) ALL\n");
  f.close();
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup);
  if (!Run(QStringLiteral("/usr/sbin/visudo"), {"-cf", draft}) || !QFile::rename(draft, SudoersOf(user->name))) {
    QFile::remove(draft);
    *why = QStringLiteral("the sudoers rule was refused");
    return nullptr;
  }
  const passwd* pw = getpwnam(user->name.toLatin1().constData());
  if (!pw) {
    *why = QStringLiteral("the user cannot be found");
    return nullptr;
  }
  user->uid = pw->pw_uid;
  user->gid = pw->pw_gid;
  return user;
}

SudoTestUser::~SudoTestUser() { Remove(name); }

SudoTestUser::Outcome SudoTestUser::RunAs(const QStringList& args, const QProcessEnvironment& env, int limitMs) {
  Outcome out;
  if (!bin_) {
    // A copy of this program that the user can run.
    bin_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/korvane-sudo-XXXXXX"));
    const QString copy = bin_->filePath(QStringLiteral("test"));
    if (!bin_->isValid() || !QFile::copy(QCoreApplication::applicationFilePath(), copy)) return out;
    const auto rx = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QFile::setPermissions(bin_->path(), rx | QFileDevice::WriteOwner);
    QFile::setPermissions(copy, rx);
  }
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment full = env;
  full.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  full.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  full.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
  child.setProcessEnvironment(full);
  child.start(QStringLiteral("/usr/sbin/runuser"),
              QStringList{"-u", name, "--", bin_->filePath(QStringLiteral("test"))} + args);
  out.finished = child.waitForFinished(limitMs);
  if (!out.finished) {
    child.kill();
    child.waitForFinished();
  }
  out.output = child.readAll();
  out.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  return out;
}
