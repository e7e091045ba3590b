/*
 * Turns the manifest's items into shell lines and judges what is on disk. Plan comes first: it
 * checks names and digests and fixes each item's source, target and mode, and the command lines
 * are built from those placements. InstallLines wraps the fixed scripts below through Script and
 * queues folders, items and checks in that order. Each check prints a numbered marker, and
 * VerifiedMarker and VerifiedCount give a caller the same numbering to hold the shell's output
 * against. NeedsInstalling and FolderTrusted read owner, permissions and dates through QFileInfo
 * and run no command.
 */
#include "install/InstallCommands.h"

#include "core/gOstrelleGlobals.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace InstallCommands {

namespace {

// The system's words for what the scripts need.
#ifdef Q_OS_MACOS
#define KORVANE_ROOT_GROUP "wheel"
#define KORVANE_STAT_UID "stat -f %u"
#define KORVANE_STAT_MODE "stat -f %Lp"
#define KORVANE_STAT_UGM "stat -f %u:%g:%Lp"
#define KORVANE_SHA256 "shasum -a 256"
#else
#define KORVANE_ROOT_GROUP "root"
#define KORVANE_STAT_UID "stat -c %u"
#define KORVANE_STAT_MODE "stat -c %a"
#define KORVANE_STAT_UGM "stat -c %u:%g:%a"
#define KORVANE_SHA256 "sha256sum"
#endif

// $1: the support folder. Removed first when it is a link, not a folder,
// not root's or writable by its group or others; then made root's, 0755.
constexpr const char* kFolderScript =
    "d=$1; if [ -L \"$d\" ] || { [ -e \"$d\" ] && { [ ! -d \"$d\" ] || [ \"$(" KORVANE_STAT_UID
    " \"$d\")\" != 0 ] || case $(" KORVANE_STAT_MODE
    " \"$d\") in *[2367]?|*[2367]) true;; *) false;; esac; }; }; then rm -rf -- \"$d\"; fi; "
    "install -d -o root -g " KORVANE_ROOT_GROUP " -m 0755 -- \"$d\"";

// $1: the folder of the disk commands, made when missing (a folder of the
// system: it is not replaced).
constexpr const char* kCommandFolderScript =
    "[ -d \"$1\" ] || install -d -o root -g " KORVANE_ROOT_GROUP " -m 0755 -- \"$1\"";

// $1: the application's copy, $2: the place, $3: the mode, $4: the digest.
// Root's copy is made beside the place and checked there; only then does it
// replace whatever the place held (also a link or a folder). It keeps the
// copy's date, which start-up compares.
constexpr const char* kItemScript =
    "n=\"$2.korvane-new\"; rm -rf -- \"$n\" && install -p -o root -g " KORVANE_ROOT_GROUP
    " -m \"0$3\" -- \"$1\" \"$n\" && [ \"$(" KORVANE_SHA256
    " < \"$n\")\" = \"$4  -\" ] && rm -rf -- \"$2\" && mv -- \"$n\" \"$2\" || rm -rf -- \"$n\"";

// $1: the path, $2: "uid:gid:mode" it must have, $3: its digest ("-" for a
// folder), $4: the marker's number.
constexpr const char* kVerifyScript =
    "[ ! -L \"$1\" ] && if [ \"$3\" = - ]; then [ -d \"$1\" ]; else [ -f \"$1\" ] && [ \"$(" KORVANE_SHA256
    " < \"$1\")\" = \"$3  -\" ]; fi && [ \"$(" KORVANE_STAT_UGM " \"$1\")\" = \"$2\" ] && echo \"KORVANEVERIFIED,$4\"";

QString Script(const char* script, const QStringList& args) {
  // The script stands between single quotes, so none of the script constants may contain a single
  // quote. The word sh after it becomes $0, which makes the first argument $1.
  QString line = QStringLiteral("/bin/sh -c '") + QString::fromLatin1(script) + QStringLiteral("' sh");
  for (const QString& a : args) line += u' ' + Stream_EscapeChars(a);
  return line;
}

// The size test spares the root folder: "/opt/x//" becomes "/opt/x", while "/" stays "/".
QString WithoutTrailingSlash(QString folder) {
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  return folder;
}

// Modes 0755 and 0700 pass and 0775 fails. QFileInfo follows symbolic links here, so callers rule
// out a link first.
bool RootsAlone(const QFileInfo& info) {
  return info.ownerId() == 0 && !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

}  // namespace

bool IsPlainName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
  return pattern.match(name).hasMatch();
}

bool IsDigest(const QByteArray& digest) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
  return pattern.match(QString::fromLatin1(digest)).hasMatch();
}

std::optional<QList<Placement>> Plan(const QList<InstallItem>& items, const QString& copies,
                                     const QString& support, const QString& commands) {
  QList<Placement> plan;
  for (const InstallItem& item : items) {
    const bool tool = item.kind == InstallItem::Tool;
    const QString folder = WithoutTrailingSlash(tool ? support : commands);
    // An empty folder is refused because the target would otherwise become "/" plus the name,
    // directly under the root folder. One bad item discards the whole plan, so a caller never gets
    // part of the list.
    if (!IsPlainName(item.name) || !IsDigest(item.sha256) || folder.isEmpty()) return std::nullopt;
    const QString source = copies.isEmpty() ? QString() : WithoutTrailingSlash(copies) + u'/' + item.name;
    plan.push_back({item, source, folder + u'/' + item.name,
                    tool ? QStringLiteral("700") : QStringLiteral("755")});
  }
  return plan;
}

std::optional<QByteArray> FileDigest(const QString& path) {
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return hash.result().toHex();
}

QStringList DamagedCopies(const QList<Placement>& plan) {
  QStringList damaged;
  // A copy that cannot be read has no digest, and an empty optional differs from one holding a
  // value, so missing, unreadable and altered copies are all caught by the one comparison.
  for (const Placement& p : plan)
    if (FileDigest(p.source) != std::optional<QByteArray>(p.item.sha256)) damaged << p.item.name;
  return damaged;
}

QStringList InstallLines(const QList<Placement>& plan, const QString& supportFolder, const QString& commandFolder,
                         const QString& sudo) {
  const QString folder = WithoutTrailingSlash(supportFolder);
  const QString rootGroup = QStringLiteral("0:0:");
  QStringList lines;
  lines << sudo + Script(kFolderScript, {folder});
  for (const Placement& p : plan)
    if (p.item.kind == InstallItem::Command) {
      lines << sudo + Script(kCommandFolderScript, {WithoutTrailingSlash(commandFolder)});
      break;
    }
  for (const Placement& p : plan)
    lines << sudo + Script(kItemScript, {p.source, p.target, p.mode, QString::fromLatin1(p.item.sha256)});
  lines << sudo + Script(kVerifyScript, {folder, rootGroup + QStringLiteral("755"), QStringLiteral("-"),
                                          QStringLiteral("0")});
  // Number 0 is taken by the support folder above, so placement i reports as i + 1. A tool with
  // mode 700 is held against "0:0:700".
  for (int i = 0; i < plan.size(); ++i)
    lines << sudo + Script(kVerifyScript, {plan[i].target, rootGroup + plan[i].mode,
                                            QString::fromLatin1(plan[i].item.sha256), QString::number(i + 1)});
  return lines;
}

QByteArray VerifiedMarker(int index) { return "KORVANEVERIFIED," + QByteArray::number(index); }

int VerifiedCount(const QList<Placement>& plan) { return static_cast<int>(plan.size()) + 1; }

QStringList UninstallLines(const QList<Placement>& plan, const QString& supportFolder, const QString& sudo,
                           const QString& sudoKill) {
  QStringList lines;
  for (const Placement& p : plan) lines << sudo + QStringLiteral("/bin/rm -rf -- ") + Stream_EscapeChars(p.target);
  // rmdir removes an empty folder only, so it comes after the programs and leaves the folder
  // standing when something else is in it.
  lines << sudo + QStringLiteral("/bin/rmdir -- ") + Stream_EscapeChars(WithoutTrailingSlash(supportFolder));
  lines << QStringLiteral("echo DONE") + sudoKill;
  return lines;
}

bool NeedsInstalling(const Placement& placement) {
  const QFileInfo installed(placement.target);
  if (installed.isSymLink() || !installed.isFile() || !RootsAlone(installed)) return true;
  const QFileInfo copy(placement.source);
  // The installation keeps the copy's date, so equal dates mean up to date and only a later copy
  // counts. With no copy there is nothing to compare, and the installed program stands.
  return copy.exists() && copy.lastModified() > installed.lastModified();
}

bool FolderTrusted(const QString& folder) {
  // A trailing slash would make the system follow a link to its target, so it goes before
  // isSymLink looks.
  const QFileInfo info(WithoutTrailingSlash(folder));
  return !info.isSymLink() && info.isDir() && RootsAlone(info);
}

}  // namespace InstallCommands
