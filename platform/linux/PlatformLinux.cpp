// Linux backend of the folders and names of platform/Platform.h.

#include "platform/Platform.h"

#include "platform/PlatformSeams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace platform {

QByteArray SystemEncodingName() { return QByteArrayLiteral("UTF-8"); }

namespace detail {

QString BackendSupportFolder() {
  // Owned by root, mode 755, its tools root's alone (700); the installer
  // creates it.
  return QStringLiteral("/usr/local/libexec/ostrelle/");
}

QString BackendPreferencesFolder() {
  QString folder = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    if (home.isEmpty() || !QDir(home).exists()) return {};
    folder = home + QStringLiteral("/.config");
  }
  if (!QDir().mkpath(folder)) return {};
  return QDir(folder).absolutePath();
}

namespace {

// "Resources" beside the executable (the build tree), else the installed
// folder `installed` relative to it; empty when neither is a folder.
QString BesideExecutable(const QString& installed) {
  const QString exe = QCoreApplication::applicationDirPath();
  if (exe.isEmpty()) return {};
  for (const QString& candidate : {exe + QStringLiteral("/Resources"), exe + u'/' + installed}) {
    const QFileInfo folder(candidate);
    if (folder.isDir()) return QDir::cleanPath(folder.absoluteFilePath());
  }
  return {};
}

}  // namespace

QString BackendResourcesFolder() { return BesideExecutable(QStringLiteral("../share/korvane")); }

QString BackendToolCopiesFolder() { return BesideExecutable(QStringLiteral("../libexec/korvane")); }

QString BackendCommandFolder() { return QStringLiteral("/usr/local/sbin/"); }

}  // namespace detail
}  // namespace platform
