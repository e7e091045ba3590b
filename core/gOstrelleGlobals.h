#pragma once
// The shared module: the process-wide state of the application, the
// preferences file, the preferences record functions and the small utilities
// that windows of every subsystem call. All of it is used on the GUI thread,
// except the Stream_ text functions, which the drive discovery worker calls
// too.

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// ------------------------------------------------------------------ state

// Command prefixes of every privileged command line (Global_SetCommandPrefixes):
//                ordinary user                          running as root
// gSudo          "sudo "                                ""
// gSudoKill      " ; sudo -k ; exit"                    " ; exit"
// gCLIRoot       "nice -n -10 " + support folder        support folder
// gCDBuild       false                                  true
// The support folder in gCLIRoot is platform::SupportFolderShellPrefix(), a
// tool's name follows it directly.
extern QString gSudo;
extern QString gSudoKill;
extern QString gCLIRoot;
extern bool gCDBuild;

// The administrator password as last given, held in memory for the run only;
// never written to the preferences file or the log. Starts the run holding
// kNoPasswordGiven, which sudo rejects.
extern QString gRootPass;
extern const QString kNoPasswordGiven;

extern bool gDoQuit;                // the application is to quit
extern bool gDoneStartup;           // start-up has finished, main window shown
extern bool gApplication_IsFront;   // the application is the active one
extern QString myurl;               // the help document, "Korvane Help.html"
extern QStringList gInstallCLI;     // the four support-folder tools, in order
extern bool gFirstRun;              // a tool is missing or outdated

// Settings kept in the preferences file.
extern QString gPrefs_LastVersion;              // "1.5" once read or defaulted
extern bool gPrefsDisableFutureVersionChecks;   // web version check switched off

// The web version check of this run (an ETPhoneHomeSocket); holding it keeps
// the check alive.
extern QObject* ETPhoneHomeCaller;

// The log file that the user chose, or none (nothing is logged).
extern std::optional<QString> logfilestream;

// Sets gSudo, gSudoKill, gCLIRoot and gCDBuild for an ordinary user or for
// root (the start-up sequence passes platform::RunningAsRoot()).
void Global_SetCommandPrefixes(bool runningAsRoot);

// ------------------------------------------------------------ error sinks

// Every method's catch-all hands its error-location tag here ("OSLG/M/PML");
// both sinks do nothing at all.
void Application_BetaError(const QString& tag);
void Global_DoNothing();

// ------------------------------------------------------- preferences file

// "Korvane Prefs" in the user's preferences folder, whether or not it
// exists; none when there is no preferences folder.
std::optional<QFileInfo> Global_GetPrefsFile();
void Global_DefaultPrefs();
// Writes the file anew (a temporary file renamed over the old one). A full
// disk shows "The disk is full." once (KorvaneServices ShowDiskFull).
void Global_WritePrefs();
// Reads the file into the settings, writing defaults first when it is missing.
void Global_CheckPrefs();

// Tests choose the per-write key's random numbers (uniform in [0, 1)).
void Korvane_SetPrefsRandomForTesting(std::function<double()> random);

// ------------------------------------------------ preferences record (bytes)

// name length (4 bytes, big-endian), name, value length, value.
QByteArray Prefs_MakeLine(const QByteArray& name, const QByteArray& value);
QByteArray Prefs_MakeLine(const QString& name, const QString& value);  // UTF-8
QByteArray Stream_MakeLong(qint32 value);
// The first four bytes as a big-endian signed 32-bit number; a text of fewer
// than four bytes reads as if padded with zero bytes.
qint32 Stream_ReturnLong(const QByteArray& bytes);
QByteArray Stream_MakeBoolean(bool value);             // "true" / "false"
bool Stream_ReturnBoolean(const QByteArray& text);     // "true" in any case
bool Stream_ReturnBoolean(const QString& text);

// ---------------------------------------------------------------- utilities

// Opens the help document of that name in the Resources folder's "HelpFiles"
// (not while gDoQuit is set), or a name beginning "http://" in the browser.
void FS_ShowHelp(const QString& nameOrUrl);

// Appends "<long date> <long time> - <message>" to the chosen log file, if any.
// A log file that does not exist yet is created readable by its owner only.
void Application_Log(const QString& message);
// The message as Application_Log writes it: a message that holds the
// administrator password (gRootPass, as typed or as its Stream_EscapeChars
// shell word) is replaced by a notice that a line was withheld.
QString Application_LogSafeText(const QString& message);

std::optional<QFileInfo> FS_GetResourcesFolder();

// A file item for a plain POSIX path or one written as a shell word with
// backslash escapes ("/Library/Application\ Support/"). The item need not
// exist. None for an empty path.
std::optional<QFileInfo> FS_FileFromUnixPath(const QString& path);

// Stream_EscapeChars of the file's path; "" for no file.
QString Stream_MacToEscapedUnixPath(const std::optional<QFileInfo>& file);

// One bash word in $'...' form: every byte but "/" as a backslash and its
// octal value ("/a b" -> $'/\141\40\142'). The QString form escapes its UTF-8.
QString Stream_EscapeChars(const QString& text);
QString Stream_EscapeChars(const QByteArray& bytes);

// "1,023 Bytes", "1.5 KB", "10.0 MB", "2,048.00 GB" (system separators).
QString Stream_FormatByteCount(double bytes);
QString Stream_FormatByteCount(double bytes, const QLocale& locale);

// Replaces every occurrence of token (ignoring case) in text; false and text
// untouched when there is none.
bool Global_Localise(QString& text, const QString& token, const QString& replacement);

// Copies a file into the folder, or a folder tree into a new folder of its
// name inside it. Symbolic links are copied as links. Failures are skipped.
void FS_CopyFolder(const QFileInfo& source, const QFileInfo& destinationFolder);

// A new picture of image's size whose transparency comes from mask (black:
// drawn, white: transparent). A null image when either is missing.
QImage Graphics_GetPicture(const QImage& image, const QImage& mask);

// Text encodings by name, as QStringDecoder takes them.
QByteArray Local_SystemEncoding();
QByteArray Local_GetUnicodeStringEncoding(const QByteArray& text);
