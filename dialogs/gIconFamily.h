#pragma once
// Icon family files (".icns"): the picture format of the icons the new
// partition dialog offers and of the custom icon a new volume gets. A file is
// "icns", its length (4 bytes, big-endian), then elements, each a four-letter
// type, its length with this 8-byte head (big-endian) and its data. Elements
// of the types written here hold PNG pictures (ic07 128 by 128, ic08 256 by
// 256); other types (older bitmaps, tables of contents) are kept as data and
// never drawn.

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QList>

#include <optional>

namespace gIconFamily {

struct Element {
  QByteArray type;   // four bytes
  QByteArray data;
};

// The elements of an icon family, in file order; nothing when the bytes are
// not one (no "icns" head, a length that does not match, an element that
// runs past the end).
std::optional<QList<Element>> Read(const QByteArray& bytes);
// The bytes of an icon family made of these elements.
QByteArray Write(const QList<Element>& elements);

// An icon family of one PNG element per picture (ic07 for 128, ic08 for 256
// pixels wide; pictures of other sizes are left out).
QByteArray FromPictures(const QList<QImage>& pictures);

// The picture of an icon family for drawing at `size` pixels: the smallest
// element picture at least that wide, else the widest; null when there is
// none.
QImage Picture(const QByteArray& bytes, int size);

// The icon of a file for drawing at `size` pixels: an icon family's picture,
// or a plain picture file (PNG, SVG and the like) itself. Null for a file
// that holds no picture (a text, a folder, a missing file).
QImage FileIcon(const QFileInfo& file, int size);

}  // namespace gIconFamily
