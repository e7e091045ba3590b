#include "defrag/OSL_Picture.h"

#include <algorithm>

namespace {

constexpr int kLargestSide = 32000;

QRgb Colour(quint32 rgb)
{
    return qRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

void PaintRun(QImage& picture, qint64 first, qint64 count, QRgb colour)
{
    const qint64 width = picture.width();
    const qint64 units = width * picture.height();
    const qint64 from = std::max<qint64>(first, 0);
    const qint64 to = std::min<qint64>(first + std::max<qint64>(count, 0), units);
    for (qint64 u = from; u < to; ++u)
        picture.setPixel(static_cast<int>(u % width), static_cast<int>(u / width), colour);
}

} // namespace

QImage OSL_Picture_BitmapCreate(const QByteArray& data, int width, int height, qint64 offset, quint32 colour1,
                                quint32 colour2, quint32 colour3, quint32 colour4)
{
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
        return QImage();
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Colour(colour4));
    const QRgb free = Colour(colour1), used = Colour(colour2);
    const qint64 units = std::min<qint64>(qint64(data.size()) * 8, qint64(width) * height);
    for (qint64 u = 0; u < units; ++u) {
        const bool set = (static_cast<unsigned char>(data[u / 8]) >> (7 - u % 8)) & 1;
        picture.setPixel(static_cast<int>(u % width), static_cast<int>(u / width), set ? used : free);
    }
    if (offset >= 0 && offset < units && !((static_cast<unsigned char>(data[offset / 8]) >> (7 - offset % 8)) & 1))
        PaintRun(picture, offset, 1, Colour(colour3));
    return picture;
}

QImage OSL_Picture_BitmapChange(const QImage& inpic, qint64 oldStart, qint64 oldCount, qint64 newStart,
                                qint64 newCount, quint32 colour1, quint32 colour2)
{
    if (inpic.isNull())
        return inpic;
    QImage picture = inpic.convertToFormat(QImage::Format_RGB32);
    PaintRun(picture, oldStart, oldCount, Colour(colour1));
    PaintRun(picture, newStart, newCount, Colour(colour2));
    return picture;
}
