// How a drive record paints itself: the banner, the list row, the tree rows
// and the icon. Texts on several lines are placed line by line from the
// first baseline, one line height per line.

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/DrivePicture.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "windowkit/gFonts.h"
#include "windowkit/gResources.h"

#include <QFileInfo>
#include <QFontMetrics>

namespace {

const QColor kBlack(0, 0, 0);
const QColor kGrey(128, 128, 128);

// Draws text on line `line` (1-based) of a block whose first baseline is y.
void DrawLine(QPainter& g, int x, int y, int line, const QString& text) {
  g.drawText(QPointF(x, y + (line - 1) * g.fontMetrics().lineSpacing()), text);
}

// The record's icon with its mask, or the fallback pictures.
QImage IconOf(const gTypeValueClass& record) {
  QImage image = DrivePicture::ToImage(record.GetProperty(QStringLiteral("IconImage")));
  QImage mask = DrivePicture::ToImage(record.GetProperty(QStringLiteral("IconImageMask")));
  if (image.isNull() || mask.isNull()) {
    image = UnMountedImage();
    mask = ExternalMask();
  }
  return Graphics_GetPicture(image, mask);
}

void DrawScaled(QPainter& g, const QImage& picture, const QRect& target, const QRect& source) {
  if (!picture.isNull()) g.drawImage(target, picture, source);
}

bool IsVaultfold(const gDriveTypeValueClass& record) {
  return record.IsNested() && gDrive_IORegName(record.name).contains(QStringLiteral("Vaultfold"), Qt::CaseInsensitive);
}

void DrawBadge(QPainter& g, const gDriveTypeValueClass& record, const QRect& square) {
  if (!IsVaultfold(record)) return;
  const QImage key = buttonkey();
  const QImage mask = buttonkeymask();
  if (key.isNull() || mask.isNull()) return;
  DrawScaled(g, Graphics_GetPicture(key, mask), square, QRect(0, 0, 48, 48));
}

// The tree connectors by picture number: top 241 (mask 240), middle 243
// (242), bottom 245 (244). A missing picture draws nothing.
void DrawConnector(QPainter& g, int picture, int mask, int x, int y) {
  const QImage composed = Graphics_GetPicture(gResources::Picture(picture), gResources::Picture(mask));
  if (!composed.isNull()) g.drawImage(QPoint(x, y), composed);
}

QString FormatKey(const gTypeValueClass& record, const char* key) {
  return Stream_FormatByteCount(gDrive_Val(record.GetProperty(QString::fromLatin1(key))));
}

}  // namespace

namespace DrivePicture {

QImage ToImage(const QString& text) {
  if (text.startsWith(QLatin1String("picture:"))) {
    const QString wanted = text.mid(8);
    for (int i = 0; i < gResources::PictureCount(); ++i) {
      const auto& entry = gResources::PictureAt(i);
      if (wanted == QLatin1String(entry.name)) return entry.read();
    }
    return {};
  }
  if (text.startsWith(QLatin1String("png:"))) {
    QImage image;
    image.loadFromData(QByteArray::fromBase64(text.mid(4).toLatin1()), "PNG");
    return image;
  }
  return {};
}

}  // namespace DrivePicture

void gDriveTypeValueClass::DrawData(QPainter& g) {
  try {
    g.save();
    g.setPen(GetProperty(QStringLiteral("Mounted")) == QLatin1String("true") || IsWholeDisk() ? kBlack : kGrey);
    g.setFont(gFonts::System(12));
    DrawScaled(g, IconOf(*this), QRect(0, 15, 64, 64), QRect(0, 0, 128, 128));
    DrawBadge(g, *this, QRect(40, 55, 24, 24));

    const gTypeValueClassRef listed = gDrives.GetItem(name);
    if (!listed) {
      g.restore();
      return;
    }
    const QString smart = listed->GetProperty(QStringLiteral("SMART Status"));
    const QString size = listed->GetProperty(QStringLiteral("Size"));
    const QString percentage = listed->GetProperty(QStringLiteral("Percentage"));
    const QString title = listed->GetProperty(QStringLiteral("Drive Title"));
    const int y = smart.isEmpty() ? 15 : 7;
    const int x = 70;

    QString sizeLine;
    if (!size.isEmpty())
      sizeLine = gOstrelleLanguageStrings::kCaption_TotalSize() + QLatin1Char(' ') + Stream_FormatByteCount(gDrive_Val(size));
    if (!IsWholeDisk() && !percentage.isEmpty()) sizeLine += QLatin1Char(' ') + percentage;
    DrawLine(g, x, y, 4, sizeLine);
    if (!name.isEmpty()) {
      // Where the system's own node has another name (Linux: /dev/loop0),
      // it is shown beside the name the application uses.
      QString device = QStringLiteral("/dev/") + name;
      const QString node = listed->GetProperty(QStringLiteral("Kernel Node"));
      if (!node.isEmpty() && node != device) device += QStringLiteral(" (") + QFileInfo(node).fileName() + QLatin1Char(')');
      DrawLine(g, x, y, 3, device);
    }
    if (!title.isEmpty()) DrawLine(g, x, y, 5, title);
    if (!smart.isEmpty()) DrawLine(g, x, y, 6, gOstrelleLanguageStrings::kCaption_SMART() + QLatin1Char(' ') + smart);

    QString names;
    if (IsWholeDisk()) {
      QStringList shown;
      for (const auto& volume : platform::TheDriveQueries().mountedVolumes())
        if (volume.bsdName.compare(name, Qt::CaseInsensitive) == 0 ||
            volume.bsdName.startsWith(name + QLatin1Char('s'), Qt::CaseInsensitive))
          shown.push_back(volume.displayName);
      names = shown.join(QStringLiteral(", "));
    } else {
      const auto volume = gDrive_FindVolume(name);
      if (volume) names = volume->displayName;
      if (names.isEmpty()) names = GetProperty(QStringLiteral("DisplayName"));
      // Not mounted (this system may not mount the file system at all): the
      // label the system recorded names it.
      if (names.isEmpty()) names = gDrive_VolumeName(name);
    }
    QFont bold = g.font();
    bold.setBold(true);
    g.setFont(bold);
    DrawLine(g, x, y, 2, names);
    g.restore();
  } catch (...) {
    Application_BetaError(QStringLiteral("DTVC/M/DD"));
  }
}

void gDriveTypeValueClass::DrawDataSmall(QPainter& g) {
  try {
    g.save();
    g.setPen(GetProperty(QStringLiteral("Mounted")) == QLatin1String("true") || IsWholeDisk() ? kBlack : kGrey);
    DrawScaled(g, IconOf(*this), QRect(8, 8, 32, 32), QRect(0, 0, 128, 128));
    g.setFont(gFonts::SmallSystem());
    DrawLine(g, 50, 20, 2, FormatKey(*this, "Size"));
    QString title = GetProperty(QStringLiteral("DisplayName"));
    if (title.isEmpty()) title = GetProperty(QStringLiteral("Drive Title"));
    QFont bold = gFonts::SmallSystem();
    bold.setBold(true);
    g.setFont(bold);
    DrawLine(g, 50, 20, 1, title);
    g.setFont(gFonts::SmallSystem());
    DrawBadge(g, *this, QRect(28, 28, 12, 12));
    g.restore();
  } catch (...) {
    Application_BetaError(QStringLiteral("DTVC/M/DD"));
  }
}

void gDriveTypeValueClass::DrawIcon(int x, int y, int width, int height, QPainter& g) {
  try {
    const QImage icon = IconOf(*this);
    DrawScaled(g, icon, QRect(x, y, width, height), icon.rect());
  } catch (...) {
    Application_BetaError(QStringLiteral("DTVC/M/DD"));
  }
}

void gDriveTypeValueClass::DrawDataSmallVolume(QPainter& g, bool last) {
  try {
    g.save();
    if (last)
      DrawConnector(g, 245, 244, 0, 0);
    else
      DrawConnector(g, 243, 242, 0, 0);
    g.setPen(GetProperty(QStringLiteral("Mounted")) == QLatin1String("true") ? kBlack : kGrey);
    DrawScaled(g, IconOf(*this), QRect(28, 8, 32, 32), QRect(0, 0, 128, 128));
    if (IsVaultfold(*this)) {
      DrawBadge(g, *this, QRect(28, 28, 12, 12));
      if (gDrive_Val(GetProperty(QStringLiteral("Available"))) == 0 &&
          GetProperty(QStringLiteral("Mounted")) == QLatin1String("true"))
        UpdateVolumeData();
    }
    g.setFont(gFonts::SmallSystem());
    DrawLine(g, 64, 12, 2, gOstrelleLanguageStrings::kCaption_TotalSize() + QLatin1Char(' ') + FormatKey(*this, "Size"));
    DrawLine(g, 64, 12, 3, gOstrelleLanguageStrings::kCaption_Available() + QLatin1Char(' ') + FormatKey(*this, "Available"));
    const QString label = gOstrelleLanguageStrings::kCaption_Volume() + QStringLiteral(" - ");
    const int w = g.fontMetrics().horizontalAdvance(label);
    QFont bold = g.font();
    bold.setBold(true);
    g.setFont(bold);
    DrawLine(g, 64, 12, 1, label);
    g.setFont(gFonts::SmallSystem());
    QString shown = GetProperty(QStringLiteral("DisplayName"));
    if (shown.isEmpty()) shown = QStringLiteral("/dev/") + name;
    DrawLine(g, 70 + w, 12, 1, shown);
    g.restore();
  } catch (...) {
    Application_BetaError(QStringLiteral("DTVC/M/DD"));
  }
}

void gDriveTypeValueClass::DrawDataSmallDrive(QPainter& g, bool withVolumes) {
  try {
    g.save();
    if (withVolumes) DrawConnector(g, 241, 240, 12, 0);
    g.setPen(GetProperty(QStringLiteral("Mounted")) == QLatin1String("true") || IsWholeDisk() ? kBlack : kGrey);
    DrawScaled(g, IconOf(*this), QRect(8, 8, 32, 32), QRect(0, 0, 128, 128));
    g.setFont(gFonts::SmallSystem());
    DrawLine(g, 50, 20, 2,
             GetProperty(QStringLiteral("Drive Title")) + QStringLiteral(" - ") + FormatKey(*this, "Size"));
    const QString label = gOstrelleLanguageStrings::kCaption_Device() + QStringLiteral(" - ");
    const int w = g.fontMetrics().horizontalAdvance(label);
    QFont bold = g.font();
    bold.setBold(true);
    g.setFont(bold);
    DrawLine(g, 50, 20, 1, label);
    g.setFont(gFonts::SmallSystem());
    QString shown = GetProperty(QStringLiteral("DisplayName"));
    if (shown.isEmpty()) shown = QStringLiteral("/dev/") + name;
    DrawLine(g, 55 + w, 20, 1, shown);
    g.restore();
  } catch (...) {
    Application_BetaError(QStringLiteral("DTVC/M/DD"));
  }
}
