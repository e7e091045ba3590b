// Mac OS X backend of the folders and names of platform/Platform.h.

#include "platform/Platform.h"

#include "platform/PlatformSeams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

QByteArray SystemEncodingName() { return QByteArrayLiteral("macintosh"); }

namespace detail {

QString BackendSupportFolder() { return QStringLiteral("/Library/Application Support/Ostrelle/"); }

QString BackendPreferencesFolder() {
  const QString home = QDir::homePath();
  if (home.isEmpty()) return {};
  const QString folder = home + QStringLiteral("/Library/Preferences");
  return QDir(folder).exists() ? folder : QString();
}

QString BackendResourcesFolder() {
  // Korvane.app/Contents/MacOS/Korvane -> Korvane.app/Contents/Resources
  QDir dir(QCoreApplication::applicationDirPath());
  if (!dir.cdUp()) return {};
  const QFileInfo resources(dir.absoluteFilePath(QStringLiteral("Resources")));
  return resources.isDir() ? resources.absoluteFilePath() : QString();
}

QString BackendToolCopiesFolder() { return BackendResourcesFolder(); }

// The disk commands are the system's.
QString BackendCommandFolder() { return {}; }

}  // namespace detail
}  // namespace platform
