// The parts of the platform layer that are the same on Linux and Mac OS X
// (both POSIX): the user's rights, opening documents, atomic file writes.

#include "platform/Platform.h"

#include "platform/PlatformSeams.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace detail {
Seams& seams() {
  static Seams s;
  return s;
}
}  // namespace detail

QString PreferencesFolder() {
  if (detail::seams().preferencesFolder) return *detail::seams().preferencesFolder;
  return detail::BackendPreferencesFolder();
}

QString ResourcesFolder() {
  if (detail::seams().resourcesFolder) return *detail::seams().resourcesFolder;
  return detail::BackendResourcesFolder();
}

QString ToolCopiesFolder() {
  if (detail::seams().resourcesFolder) return *detail::seams().resourcesFolder;
  return detail::BackendToolCopiesFolder();
}

QString CommandFolder() {
  if (detail::seams().commandFolder) return *detail::seams().commandFolder;
  return detail::BackendCommandFolder();
}

QString SupportFolder() {
  if (detail::seams().supportFolder) return *detail::seams().supportFolder;
  return detail::BackendSupportFolder();
}

QString SupportFolderShellPrefix() {
  const QString plain = SupportFolder();
  QString out;
  out.reserve(plain.size() + 8);
  for (const QChar c : plain) {
    const bool safe = c.isLetterOrNumber() || c == u'/' || c == u'.' || c == u'_' || c == u'-';
    if (!safe) out += u'\\';
    out += c;
  }
  return out;
}

bool RunningAsRoot() {
  if (detail::seams().runningAsRoot) return *detail::seams().runningAsRoot;
  return ::geteuid() == 0;
}

bool OpenDocument(const QString& path) {
  if (detail::seams().opener) {
    detail::seams().opener(false, path);
    return detail::seams().openerAnswer.value_or(true);
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool OpenURL(const QString& url) {
  if (detail::seams().opener) {
    detail::seams().opener(true, url);
    return detail::seams().openerAnswer.value_or(true);
  }
  return QDesktopServices::openUrl(QUrl(url));
}

namespace {

long WriteSome(int fd, const char* data, unsigned long size) {
  if (detail::seams().write) return detail::seams().write(fd, data, size);
  return static_cast<long>(::write(fd, data, size));
}

bool IsDiskFull(int err) {
#ifdef EDQUOT
  if (err == EDQUOT) return true;
#endif
  return err == ENOSPC;
}

}  // namespace

WriteResult WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  const QFileInfo target(path);
  if (path.isEmpty() || !target.absoluteDir().exists()) return WriteResult::Failed;
  QByteArray tmpl = QFile::encodeName(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
  const int fd = ::mkstemp(tmpl.data());  // mode 0600, O_EXCL
  if (fd < 0) return IsDiskFull(errno) ? WriteResult::DiskFull : WriteResult::Failed;

  WriteResult result = WriteResult::Ok;
  const char* p = bytes.constData();
  unsigned long left = static_cast<unsigned long>(bytes.size());
  while (left > 0) {
    const long n = WriteSome(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that stores nothing without an error is a full disk as well.
      result = (n == 0 || IsDiskFull(errno)) ? WriteResult::DiskFull : WriteResult::Failed;
      break;
    }
    p += n;
    left -= static_cast<unsigned long>(n);
  }
  if (result == WriteResult::Ok && ::fsync(fd) != 0)
    result = IsDiskFull(errno) ? WriteResult::DiskFull : WriteResult::Failed;
  if (::close(fd) != 0 && result == WriteResult::Ok)
    result = IsDiskFull(errno) ? WriteResult::DiskFull : WriteResult::Failed;
  if (result == WriteResult::Ok && ::rename(tmpl.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
    result = WriteResult::Failed;
  if (result != WriteResult::Ok) ::unlink(tmpl.constData());
  return result;
}

namespace testing {
void SetPreferencesFolder(std::optional<QString> folder) { detail::seams().preferencesFolder = std::move(folder); }
void SetResourcesFolder(std::optional<QString> folder) { detail::seams().resourcesFolder = std::move(folder); }
void SetSupportFolder(std::optional<QString> folder) { detail::seams().supportFolder = std::move(folder); }
void SetCommandFolder(std::optional<QString> folder) { detail::seams().commandFolder = std::move(folder); }
void SetRunningAsRoot(std::optional<bool> root) { detail::seams().runningAsRoot = root; }
void SetOpener(std::function<void(bool, const QString&)> opener) { detail::seams().opener = std::move(opener); }
void SetOpenerAnswer(std::optional<bool> answer) { detail::seams().openerAnswer = answer; }
void SetWriteFunction(std::function<long(int, const char*, unsigned long)> write) {
  detail::seams().write = std::move(write);
}
}  // namespace testing

}  // namespace platform
