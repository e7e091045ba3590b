#pragma once
// The application's one view of the operating system. Everything in the
// subsystem folders that needs the machine (folders, the user, files written
// atomically, documents opened with their default application, drives and
// mounts) asks through the free functions of this namespace.
//
// One backend is compiled per platform: platform/linux/*.cpp or
// platform/darwin/*.cpp (chosen in platform/CMakeLists.txt). To add a query,
// declare it here (or in a header of its own beside this one, e.g.
// platform/Drives.h) and define it in both backend folders; the build picks up
// every .cpp file in platform/ and in the backend folder by itself.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// ---------------------------------------------------------------- folders

// The user's preferences folder (Linux: $XDG_CONFIG_HOME or ~/.config;
// Mac OS X: ~/Library/Preferences), created when missing. Empty when the
// system gives none.
QString PreferencesFolder();

// The application's Resources folder: on Mac OS X Contents/Resources of the
// bundle; on Linux the folder "Resources" beside the executable in the build
// tree, "../share/korvane" from it once installed. Empty when neither exists.
QString ResourcesFolder();

// The folder of the application's own copies of the root tools and of the
// disk commands, from which the installer installs them: on Mac OS X the
// Resources folder; on Linux "Resources" beside the executable in the build
// tree, "../libexec/korvane" from it once installed. Empty when neither
// exists. Where a test set the Resources folder, that folder.
QString ToolCopiesFolder();

// The folder of the disk commands the installer puts in place, ending in
// "/": "/usr/local/sbin/" on Linux; empty on Mac OS X, whose commands are
// the system's.
QString CommandFolder();

// The root-owned support folder that holds the four command-line tools, as a
// plain path ending in "/": "/usr/local/libexec/ostrelle/" on Linux,
// "/Library/Application Support/Ostrelle/" on Mac OS X. This is the one place
// that names it.
QString SupportFolder();

// The support folder as a bash word prefix: SupportFolder() with every
// character that bash treats specially escaped by a backslash, so that a tool
// name can follow it directly ("/Library/Application\ Support/Ostrelle/").
QString SupportFolderShellPrefix();

// ---------------------------------------------------------------- the user

// True when the process runs with root's rights (effective user id 0).
bool RunningAsRoot();

// --------------------------------------------------------------- documents

// Opens a local document with its default application / a URL in the browser.
// Both return at once: true when the desktop took the request (a launcher
// was found), false when nothing will open it.
bool OpenDocument(const QString& path);
bool OpenURL(const QString& url);

// ------------------------------------------------------------------- files

enum class WriteResult { Ok, DiskFull, Failed };

// Writes `bytes` as the whole new content of `path`: a temporary file in the
// same folder (mode 0600) is written, flushed and renamed over `path`, so a
// failed or short write leaves the old file as it was. A full disk (or quota)
// is told apart from other failures.
WriteResult WriteFileAtomically(const QString& path, const QByteArray& bytes);

// The name of the text encoding of the user interface's system font
// (QStringDecoder understands it).
QByteArray SystemEncodingName();

// ------------------------------------------------------------- test seams
// Used by tests only. Each override holds until it is cleared with
// std::nullopt (or an empty function).
namespace testing {
void SetPreferencesFolder(std::optional<QString> folder);
void SetResourcesFolder(std::optional<QString> folder);
// Also changes SupportFolderShellPrefix().
void SetSupportFolder(std::optional<QString> folder);
void SetCommandFolder(std::optional<QString> folder);
void SetRunningAsRoot(std::optional<bool> root);
// Receives every OpenDocument / OpenURL call instead of the desktop.
// The first argument is true for a URL, false for a document path.
void SetOpener(std::function<void(bool isUrl, const QString& target)> opener);
// What OpenDocument / OpenURL answer while the opener above receives the
// calls (default: true, the desktop took it).
void SetOpenerAnswer(std::optional<bool> answer);
// Replaces write(2) inside WriteFileAtomically, to simulate a full disk or a
// short write: same arguments and result as write(2), errno set on failure.
void SetWriteFunction(std::function<long(int fd, const char* data, unsigned long size)> write);
}  // namespace testing

}  // namespace platform
