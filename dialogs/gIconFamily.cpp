/*
 * Reads and writes icon family bytes and picks from them, or from a plain picture file, the image
 * to draw. Read splits the bytes into elements and Write joins them again, so what FromPictures
 * builds passes through Read when Picture searches it. FileIcon is the entry for files on disk and
 * hands family bytes to Picture.
 */
#include "dialogs/gIconFamily.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

namespace gIconFamily {

namespace {

quint32 Load32(const QByteArray& bytes, qsizetype at) {
  // Bytes are read as unsigned, since a signed char of 0x80 or more would spread its sign bit over
  // the higher bytes. The caller makes sure that four bytes are there.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
  return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

void Store32(QByteArray& bytes, quint32 value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((value >> shift) & 0xFF));
}

// The largest icon family file read for a picture (real ones are well under this).
constexpr qint64 kMaximumFileBytes = 16 << 20;

}  // namespace

std::optional<QList<Element>> Read(const QByteArray& bytes) {
  if (bytes.size() < 8 || !bytes.startsWith("icns") || Load32(bytes, 4) != quint32(bytes.size()))
    return std::nullopt;
  QList<Element> elements;
  qsizetype at = 8;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return std::nullopt;
    const quint32 length = Load32(bytes, at + 4);
    // A length counts its own 8-byte head. A smaller one is refused, as 0 would keep the loop on
    // the same element for ever, and one past the end is refused before mid could silently shorten
    // the data.
    if (length < 8 || length > quint64(bytes.size() - at)) return std::nullopt;
    elements.append(Element{bytes.mid(at, 4), bytes.mid(at + 8, length - 8)});
    at += length;
  }
  return elements;
}

QByteArray Write(const QList<Element>& elements) {
  QByteArray body;
  for (const Element& e : elements) {
    body.append(e.type.left(4).leftJustified(4, ' '));
    Store32(body, quint32(e.data.size() + 8));
    body.append(e.data);
  }
  QByteArray out("icns");
  Store32(out, quint32(body.size() + 8));
  out.append(body);
  return out;
}

QByteArray FromPictures(const QList<QImage>& pictures) {
  QList<Element> elements;
  for (const QImage& picture : pictures) {
    const char* type = picture.width() == 128 ? "ic07" : picture.width() == 256 ? "ic08" : nullptr;
    if (!type || picture.height() != picture.width()) continue;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) continue;
    elements.append(Element{QByteArray(type), png});
  }
  return Write(elements);
}

QImage Picture(const QByteArray& bytes, int size) {
  const auto elements = Read(bytes);
  if (!elements) return QImage();
  QImage atLeast, widest;
  for (const Element& e : *elements) {
    if (!e.data.startsWith("\x89PNG")) continue;   // only PNG elements are drawn
    QImage picture;
    if (!picture.loadFromData(e.data, "PNG") || picture.isNull()) continue;
    // With elements of 128 and 256 pixels, size 129 takes the 256 one; size 512 leaves atLeast
    // null, so widest, again the 256 one, is returned.
    if (picture.width() >= size && (atLeast.isNull() || picture.width() < atLeast.width())) atLeast = picture;
    if (widest.isNull() || picture.width() > widest.width()) widest = picture;
  }
  return atLeast.isNull() ? widest : atLeast;
}

QImage FileIcon(const QFileInfo& file, int size) {
  if (!file.isFile() || file.size() > kMaximumFileBytes) return QImage();
  QFile f(file.absoluteFilePath());
  if (!f.open(QIODevice::ReadOnly)) return QImage();
  const QByteArray bytes = f.readAll();
  // Families are known by their first bytes, whatever the suffix; SVG is text without such a fixed
  // start, so it goes by suffix.
  if (bytes.startsWith("icns")) return Picture(bytes, size);
  if (file.suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return QImage();
    QImage picture(size, size, QImage::Format_ARGB32);
    // The pixels of a new QImage are uninitialised, and the drawing need not cover them all.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, size, size));
    return picture;
  }
  QImage picture;
  if (!picture.loadFromData(bytes)) return QImage();
  return picture;
}

}  // namespace gIconFamily
