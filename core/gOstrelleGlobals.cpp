// The process-wide state of the shared module, the command prefixes, the
// error sinks and the preferences record functions.

#include "core/gOstrelleGlobals.h"

#include "platform/Platform.h"

QString gSudo;
QString gSudoKill;
QString gCLIRoot;
bool gCDBuild = false;

// Any fixed text that is nobody's password: sudo refuses it, so the first
// prompt of a run opens the password window.
const QString kNoPasswordGiven = QStringLiteral("korvane-no-password-given");
QString gRootPass = kNoPasswordGiven;

bool gDoQuit = false;
bool gDoneStartup = false;
bool gApplication_IsFront = false;
QString myurl;
QStringList gInstallCLI;
bool gFirstRun = false;

QString gPrefs_LastVersion;
bool gPrefsDisableFutureVersionChecks = false;

QObject* ETPhoneHomeCaller = nullptr;
std::optional<QString> logfilestream;

void Global_SetCommandPrefixes(bool runningAsRoot) {
  const QString support = platform::SupportFolderShellPrefix();
  if (runningAsRoot) {
    gCLIRoot = support;
    gCDBuild = true;
    gSudo.clear();
    gSudoKill = QStringLiteral(" ; exit");
  } else {
    gCDBuild = false;
    gSudo = QStringLiteral("sudo ");
    gSudoKill = QStringLiteral(" ; sudo -k ; exit");
    gCLIRoot = QStringLiteral("nice -n -10 ") + support;
  }
}

void Application_BetaError(const QString&) {}
void Global_DoNothing() {}

QByteArray Stream_MakeLong(qint32 value) {
  const quint32 u = static_cast<quint32>(value);
  QByteArray out(4, '\0');
  out[0] = static_cast<char>((u >> 24) & 0xFF);
  out[1] = static_cast<char>((u >> 16) & 0xFF);
  out[2] = static_cast<char>((u >> 8) & 0xFF);
  out[3] = static_cast<char>(u & 0xFF);
  return out;
}

qint32 Stream_ReturnLong(const QByteArray& bytes) {
  quint32 u = 0;
  for (int i = 0; i < 4; ++i) {
    const quint32 b = i < bytes.size() ? static_cast<quint8>(bytes[i]) : 0u;
    u = (u << 8) | b;
  }
  return static_cast<qint32>(u);
}

QByteArray Prefs_MakeLine(const QByteArray& name, const QByteArray& value) {
  QByteArray out;
  out.reserve(8 + name.size() + value.size());
  out += Stream_MakeLong(static_cast<qint32>(name.size()));
  out += name;
  out += Stream_MakeLong(static_cast<qint32>(value.size()));
  out += value;
  return out;
}

QByteArray Prefs_MakeLine(const QString& name, const QString& value) {
  return Prefs_MakeLine(name.toUtf8(), value.toUtf8());
}

QByteArray Stream_MakeBoolean(bool value) { return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"); }

bool Stream_ReturnBoolean(const QByteArray& text) { return text.compare("true", Qt::CaseInsensitive) == 0; }

bool Stream_ReturnBoolean(const QString& text) {
  return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}
