#pragma once
// Pictures kept in a drive record's text properties ("IconImage",
// "IconImageMask"). A stock picture of the project is kept by its name
// ("picture:InternalImage"), any other picture as PNG bytes in base64
// ("png:..."); both come back without loss. Making the text is safe on any
// thread; turning it back into a picture belongs to the GUI thread.

#include <QImage>
#include <QString>

namespace DrivePicture {

QString Stock(const QString& pictureName);
QString FromImage(const QImage& image);
// The picture, or a null image when the text is empty or does not decode.
QImage ToImage(const QString& text);

}  // namespace DrivePicture
