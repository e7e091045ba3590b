// The shared module's small utilities: help, log, folders, shell words,
// byte counts, token replacement, folder copies, masks and encodings.

#include "core/gOstrelleGlobals.h"

#include "core/KorvaneServices.h"
#include "core/gOstrelleLanguageStrings.h"
#include "platform/Platform.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QStringDecoder>
#include <QTime>

#include <cmath>

void FS_ShowHelp(const QString& nameOrUrl) {
  try {
    // No name, no document (a message that offers no help of its own).
    if (nameOrUrl.isEmpty()) return;
    if (nameOrUrl.left(7).compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0) {
      platform::OpenURL(nameOrUrl);
      return;
    }
    const std::optional<QFileInfo> resources = FS_GetResourcesFolder();
    if (!resources) return;
    const QFileInfo helpFolder(QDir(resources->absoluteFilePath()).filePath(QStringLiteral("HelpFiles")));
    if (!helpFolder.isDir()) return;
    const QFileInfo document(QDir(helpFolder.absoluteFilePath()).filePath(nameOrUrl));
    if (!document.exists() || gDoQuit) return;
    // Where no program takes the document (no desktop launcher), the user is
    // told where it is instead of seeing nothing happen.
    if (!platform::OpenDocument(document.absoluteFilePath())) {
      const auto& tell = KorvaneServices::hooks().ShowHelpUnavailable;
      if (tell) tell(QDir::toNativeSeparators(document.absoluteFilePath()));
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("OSLG/M/USH"));
  }
}

QString Application_LogSafeText(const QString& message) {
  // The administrator password never reaches the log, as typed or as the
  // shell word it is sent as. The whole line is withheld: masking only the
  // password would show where it stood, and so its length and neighbours.
  if (gRootPass.isEmpty() || gRootPass == kNoPasswordGiven) return message;
  if (message.contains(gRootPass) || message.contains(Stream_EscapeChars(gRootPass)))
    return QStringLiteral("(a line holding the administrator password is not logged)");
  return message;
}

void Application_Log(const QString& message) {
  try {
    if (!logfilestream || logfilestream->isEmpty()) return;
    QFile file(*logfilestream);
    // New log files are the user's alone: they record every command sent.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
      return;
    const QLocale locale = QLocale::system();
    const QString line = locale.toString(QDate::currentDate(), QLocale::LongFormat) + u' ' +
                         locale.toString(QTime::currentTime(), QLocale::LongFormat) + QStringLiteral(" - ") +
                         Application_LogSafeText(message) + u'\n';
    file.write(line.toUtf8());
    file.close();
  } catch (...) {
    Application_BetaError(QStringLiteral("OSLG/M/AL"));
  }
}

std::optional<QFileInfo> FS_GetResourcesFolder() {
  try {
    const QString folder = platform::ResourcesFolder();
    if (folder.isEmpty()) return std::nullopt;
    return QFileInfo(folder);
  } catch (...) {
    Application_BetaError(QStringLiteral("OSLG/M/FS_GetRF"));
    return std::nullopt;
  }
}

std::optional<QFileInfo> FS_FileFromUnixPath(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  if (QFileInfo::exists(path) || !path.contains(u'\\')) return QFileInfo(path);
  // A shell word: "\x" stands for x.
  QString plain;
  plain.reserve(path.size());
  for (qsizetype i = 0; i < path.size(); ++i) {
    if (path[i] == u'\\' && i + 1 < path.size()) ++i;
    else if (path[i] == u'\\') continue;
    plain += path[i];
  }
  return QFileInfo(plain);
}

QString Stream_MacToEscapedUnixPath(const std::optional<QFileInfo>& file) {
  if (!file) return {};
  return Stream_EscapeChars(QFile::encodeName(file->absoluteFilePath()));
}

QString Stream_EscapeChars(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size() * 4 + 3);
  out += QStringLiteral("$'");
  for (const char c : bytes) {
    const unsigned value = static_cast<unsigned char>(c);
    if (value == '/') {
      out += u'/';
    } else {
      out += u'\\';
      out += QString::number(value, 8);
    }
  }
  out += u'\'';
  return out;
}

QString Stream_EscapeChars(const QString& text) { return Stream_EscapeChars(text.toUtf8()); }

QString Stream_FormatByteCount(double bytes, const QLocale& locale) {
  QLocale l = locale;
  l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
  const double magnitude = std::fabs(bytes);
  double shown = bytes;
  int decimals = 0;
  const QString* unit = &gOstrelleLanguageStrings::kCaption_Bytes();
  if (magnitude >= 1073741824.0) {
    shown = bytes / 1073741824.0;
    decimals = 2;
    unit = &gOstrelleLanguageStrings::kCaption_GB();
  } else if (magnitude >= 1048576.0) {
    shown = bytes / 1048576.0;
    decimals = 1;
    unit = &gOstrelleLanguageStrings::kCaption_MB();
  } else if (magnitude >= 1024.0) {
    shown = bytes / 1024.0;
    decimals = 1;
    unit = &gOstrelleLanguageStrings::kCaption_KB();
  }
  // Keep a value that rounds to zero from showing as "-0".
  const double scale = std::pow(10.0, decimals);
  if (std::round(std::fabs(shown) * scale) == 0.0) shown = 0.0;
  return l.toString(shown, 'f', decimals) + u' ' + *unit;
}

QString Stream_FormatByteCount(double bytes) { return Stream_FormatByteCount(bytes, QLocale::system()); }

bool Global_Localise(QString& text, const QString& token, const QString& replacement) {
  if (token.isEmpty() || !text.contains(token, Qt::CaseInsensitive)) return false;
  text.replace(token, replacement, Qt::CaseInsensitive);
  return true;
}

namespace {

void CopyEntry(const QFileInfo& entry, const QString& destinationFolder) {
  const QString target = QDir(destinationFolder).filePath(entry.fileName());
  if (entry.isSymLink()) {
    QFile::link(entry.symLinkTarget(), target);
  } else if (entry.isDir()) {
    if (!QDir(destinationFolder).mkdir(entry.fileName()) && !QFileInfo(target).isDir()) return;
    const QFileInfoList children =
        QDir(entry.absoluteFilePath())
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& child : children) {
      try {
        CopyEntry(child, target);
      } catch (...) {
        Application_BetaError(QStringLiteral("OSLG/M/CF"));
      }
    }
  } else {
    QFile::copy(entry.absoluteFilePath(), target);
  }
}

}  // namespace

void FS_CopyFolder(const QFileInfo& source, const QFileInfo& destinationFolder) {
  try {
    if (!destinationFolder.isDir()) return;
    if (!source.exists() && !source.isSymLink()) return;
    CopyEntry(source, destinationFolder.absoluteFilePath());
  } catch (...) {
    Application_BetaError(QStringLiteral("OSLG/M/CF"));
  }
}

QImage Graphics_GetPicture(const QImage& image, const QImage& mask) {
  if (image.isNull() || mask.isNull()) return {};
  // Alpha from the mask: black is drawn, white is transparent; what the mask
  // does not cover stays transparent.
  QImage alpha(image.size(), QImage::Format_Grayscale8);
  alpha.fill(Qt::white);
  {
    QPainter p(&alpha);
    p.drawImage(0, 0, mask);
  }
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    const uchar* a = alpha.constScanLine(y);
    for (int x = 0; x < out.width(); ++x) row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), 255 - a[x]);
  }
  return out;
}

QByteArray Local_SystemEncoding() {
  try {
    const QByteArray name = platform::SystemEncodingName();
    if (!name.isEmpty()) return name;
  } catch (...) {
    Application_BetaError(QStringLiteral("OSLG/M/LSE"));
  }
  return QByteArrayLiteral("macintosh");
}

QByteArray Local_GetUnicodeStringEncoding(const QByteArray& text) {
  try {
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(text).operator QString();
    if (!utf8.hasError()) return QByteArrayLiteral("UTF-8");
    QStringDecoder japanese("Shift_JIS");
    if (japanese.isValid()) {
      (void)japanese.decode(text).operator QString();
      if (!japanese.hasError()) return QByteArrayLiteral("Shift_JIS");
    }
    const QByteArray system = Local_SystemEncoding();
    QStringDecoder systemDecoder(system.constData());
    if (systemDecoder.isValid()) {
      (void)systemDecoder.decode(text).operator QString();
      if (!systemDecoder.hasError()) return system;
    }
    // Where the system's encoding (UTF-8 on Linux) cannot read the bytes
    // either, Latin-1 shows every byte as some character.
    return QByteArrayLiteral("ISO-8859-1");
  } catch (...) {
    Application_BetaError(QStringLiteral("OSLG/M/GUCE"));
  }
  return Local_SystemEncoding();
}
