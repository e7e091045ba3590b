#include "drives/gDriveTypeValueClass.h"

#include "core/gOstrelleGlobals.h"
#include "drives/DrivePicture.h"
#include "drives/gDriveFunctions.h"

#include <QBuffer>

gDriveTypeValueClass::gDriveTypeValueClass(const QString& bsdName)
    : gDriveTypeValueClass(bsdName, platform::TheDriveQueries()) {}

gDriveTypeValueClass::gDriveTypeValueClass(const QString& bsdName, platform::DriveQueries& queries)
    : gTypeValueClass(bsdName.trimmed()) {
  try {
    name = bsdName.trimmed();
    const auto volume = gDrive_FindVolume(queries, name);
    if (volume) {
      SetVolumeFacts(*volume);
    } else {
      SetProperty(QStringLiteral("Mounted"), QStringLiteral("false"));
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("w1/m/rbs"));
  }
}

std::shared_ptr<gDriveTypeValueClass> gDriveTypeValueClass::CopyOf(const gTypeValueClass& other) {
  std::shared_ptr<gDriveTypeValueClass> copy(new gDriveTypeValueClass);
  copy->name = other.name;
  copy->types = other.types;
  copy->values = other.values;
  return copy;
}

void gDriveTypeValueClass::SetVolumeFacts(const platform::MountedVolume& volume) {
  // This system gives no per-volume icons: a mounted volume shows the
  // project's internal-drive picture.
  SetProperty(QStringLiteral("IconImage"), DrivePicture::Stock(QStringLiteral("InternalImage")));
  SetProperty(QStringLiteral("IconImageMask"), DrivePicture::Stock(QStringLiteral("InternalMask")));
  SetProperty(QStringLiteral("DisplayName"), volume.displayName);
  SetProperty(QStringLiteral("Mounted"), QStringLiteral("true"));
}

void gDriveTypeValueClass::SetUsage(const platform::VolumeUsage& usage) {
  SetProperty(QStringLiteral("Used"), QString::number(usage.usedBytes, 'f', 0));
  SetProperty(QStringLiteral("Available"), QString::number(usage.availableBytes, 'f', 0));
  SetProperty(QStringLiteral("Percentage"), usage.capacity);
}

void gDriveTypeValueClass::UpdateVolumeData() {
  const auto volume = gDrive_FindVolume(name);
  if (!volume) {
    SetProperty(QStringLiteral("Mounted"), QStringLiteral("false"));
    return;
  }
  SetVolumeFacts(*volume);
  SetUsage(platform::TheDriveQueries().usage(*volume));
}

bool gDriveTypeValueClass::IsWholeDisk() const { return gDrive_NamePieces(name) == 2; }

bool gDriveTypeValueClass::IsNested() const {
  return gDrive_NamePieces(name) > 3;
}

gDriveTypeValueClassRef gDrive_GetDriveRecord(const QString& bsdName) {
  return std::dynamic_pointer_cast<gDriveTypeValueClass>(gDrives.GetItem(bsdName));
}

namespace DrivePicture {

QString Stock(const QString& pictureName) { return QStringLiteral("picture:") + pictureName; }

QString FromImage(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("png:") + QString::fromLatin1(bytes.toBase64());
}

}  // namespace DrivePicture
