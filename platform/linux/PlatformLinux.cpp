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
  // Owned by root, mode 700; the installer creates it.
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

QString BackendResourcesFolder() {
  const QString exe = QCoreApplication::applicationDirPath();
  if (exe.isEmpty()) return {};
  const QFileInfo resources(exe + QStringLiteral("/Resources"));
  return resources.isDir() ? resources.absoluteFilePath() : QString();
}

}  // namespace detail
}  // namespace platform
