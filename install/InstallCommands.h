#pragma once
// The installer's and the uninstaller's command lines and checks, apart from
// their windows: where each program of the manifest comes from and goes, the
// lines that root runs to put it there, the lines that check afterwards that
// it is there as it should be, and the lines that remove it again.
//
// Root installs each program straight from the application's own copy (no
// copy that the user could change on the way): into a temporary name beside
// its place, owned by root, where its digest is checked as root before it is
// renamed into place. The support folder is made root's (root:root, 0755 on
// Linux; root:wheel on Mac OS X), and one that is a symbolic link, not
// root's, or writable by others than root is removed and made anew, never
// trusted. Afterwards a line per program (and one for the support folder)
// prints a marker only when the file is in place, not a link, root's, of the
// right mode and digest.
//
// Every command line is the project's own text; the paths and digests in it
// are single shell words (Stream_EscapeChars), handed to a fixed sh script as
// its arguments, and the names are checked against one pattern first.

#include "install/InstallManifest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace InstallCommands {

// One program with its two places.
struct Placement {
  InstallItem item;
  QString source;  // the application's copy (empty: none)
  QString target;  // where it is installed
  QString mode;    // octal, without a leading 0: "700" for tools, "755" for commands
};

// A plain file name: letters, digits, "_", "-" and "." and not beginning
// with "." or "-".
bool IsPlainName(const QString& name);
// 64 lower-case hexadecimal digits.
bool IsDigest(const QByteArray& digest);

// Places every item: a tool from copies into support, a command into
// commands (folders given with or without a trailing "/"). None when a name
// or a digest is not plain, or a place's folder is empty; the sources are
// empty when copies is.
std::optional<QList<Placement>> Plan(const QList<InstallItem>& items, const QString& copies,
                                     const QString& support, const QString& commands);

// SHA-256 of a file's content in lower-case hexadecimal; none when it is not
// a file or cannot be read.
std::optional<QByteArray> FileDigest(const QString& path);

// The names of the placements whose application copy is missing or is not
// the one the build recorded.
QStringList DamagedCopies(const QList<Placement>& plan);

// The installation's queue: the support folder made root's, the commands'
// folder made when missing (where there are commands), each program put in
// place, then the checks. sudo is gSudo ("sudo " or empty as root).
QStringList InstallLines(const QList<Placement>& plan, const QString& supportFolder, const QString& commandFolder,
                         const QString& sudo);
// The whole line with which the check of number `index` reports that what
// it checked is in place: 0 is the support folder, 1 to n the placements.
QByteArray VerifiedMarker(int index);
// How many markers a complete installation prints.
int VerifiedCount(const QList<Placement>& plan);

// The uninstallation's queue: each program removed (also a folder of that
// name), the support folder removed when it is empty, and the end line.
QStringList UninstallLines(const QList<Placement>& plan, const QString& supportFolder, const QString& sudo,
                           const QString& sudoKill);

// What start-up asks, as the user: a program missing from its place, one
// that is a link, not root's or writable by others than root, or older
// than the application's copy; or a support folder that is not root's alone.
bool NeedsInstalling(const Placement& placement);
bool FolderTrusted(const QString& folder);

}  // namespace InstallCommands
