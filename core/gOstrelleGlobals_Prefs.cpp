// The preferences file "Korvane Prefs": 16 bytes holding the per-write key
// enciphered with the fixed key, then the body of preferences records
// enciphered with the per-write key.

#include "core/gOstrelleGlobals.h"

#include "core/KorvaneGlobals.h"
#include "core/KorvaneServices.h"
#include "core/OstrelCypher.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {

const QString kPrefsVersion = QStringLiteral("1.5");

std::function<double()>& RandomOverride() {
  static std::function<double()> f;
  return f;
}

double NextRandom() {
  if (RandomOverride()) return RandomOverride()();
  return QRandomGenerator::global()->generateDouble();
}

QByteArray DrawPerWriteKey() {
  QByteArray key;
  for (int i = 0; i < 16; ++i) key += static_cast<char>(static_cast<int>(NextRandom() * 26.0 + 64.0));
  return key;
}

// One length-prefixed field at pos (0-based): a negative length counts as 0, a
// length past the end takes what remains.
QByteArray ReadField(const QByteArray& body, qsizetype& pos) {
  qint32 length = Stream_ReturnLong(body.mid(pos, 4));
  if (length < 0) length = 0;
  const QByteArray field = body.mid(pos + 4, length);
  pos += static_cast<qsizetype>(length) + 4;
  return field;
}

}  // namespace

void Korvane_SetPrefsRandomForTesting(std::function<double()> random) { RandomOverride() = std::move(random); }

std::optional<QFileInfo> Global_GetPrefsFile() {
  try {
    const QString folder = platform::PreferencesFolder();
    if (folder.isEmpty()) return std::nullopt;
    return QFileInfo(QDir(folder).filePath(QStringLiteral("Korvane Prefs")));
  } catch (...) {
    Global_DoNothing();
    return std::nullopt;
  }
}

void Global_DefaultPrefs() {
  try {
    gPrefs_LastVersion = kPrefsVersion;
    KorvaneGlobals::Application_DefaultPrefs();
  } catch (...) {
    Application_BetaError(QStringLiteral("G/M/DP"));
  }
}

void Global_WritePrefs() {
  try {
    const std::optional<QFileInfo> file = Global_GetPrefsFile();
    if (!file) return;
    const QByteArray key = DrawPerWriteKey();
    QByteArray body = Prefs_MakeLine(QByteArrayLiteral("gPrefs_LastVersion"), kPrefsVersion.toUtf8());
    body += Prefs_MakeLine(QByteArrayLiteral("gPrefsDisableFutureVersionChecks"),
                           Stream_MakeBoolean(gPrefsDisableFutureVersionChecks));
    body += KorvaneGlobals::Application_WritePrefs();
    const QByteArray contents = OstrelCypherEncode(key, OstrelCypherFixedKey()) + OstrelCypherEncode(body, key);
    // The new file replaces the old one only once it is whole.
    const platform::WriteResult result = platform::WriteFileAtomically(file->absoluteFilePath(), contents);
    if (result == platform::WriteResult::DiskFull) {
      const auto& notice = KorvaneServices::hooks().ShowDiskFull;
      if (notice) notice();
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("G/M/WP"));
  }
}

void Global_CheckPrefs() {
  try {
    std::optional<QFileInfo> file = Global_GetPrefsFile();
    if (!file || !file->exists()) {
      Global_DefaultPrefs();
      Global_WritePrefs();
    }
    file = Global_GetPrefsFile();
    if (!file) return;  // no preferences folder: the version step is skipped
    QFile in(file->absoluteFilePath());
    if (in.open(QIODevice::ReadOnly)) {
      const QByteArray head = in.read(16);
      const QByteArray rest = in.readAll();
      in.close();
      const QByteArray key = OstrelCypherDecode(head, OstrelCypherFixedKey());
      const QByteArray body = head.size() == 16 ? OstrelCypherDecode(rest, key) : QByteArray();
      qsizetype pos = 0;
      while (pos < body.size() - 1) {
        const QByteArray name = ReadField(body, pos);
        const QByteArray value = ReadField(body, pos);
        if (name.compare("gPrefs_LastVersion", Qt::CaseInsensitive) == 0) {
          gPrefs_LastVersion = QString::fromUtf8(value);
        } else if (name.compare("gPrefsDisableFutureVersionChecks", Qt::CaseInsensitive) == 0) {
          gPrefsDisableFutureVersionChecks = Stream_ReturnBoolean(value);
        } else if (name.compare("gRootPass", Qt::CaseInsensitive) == 0) {
          // Never taken over: the password lives in memory for one run only.
        } else {
          KorvaneGlobals::Application_CheckPrefs(QString::fromUtf8(name), value);
        }
      }
    }
    if (gPrefs_LastVersion != kPrefsVersion) {
      gPrefs_LastVersion = kPrefsVersion;
      KorvaneGlobals::Application_UpgradePrefs();
      Global_WritePrefs();
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("G/M/CP"));
  }
}
