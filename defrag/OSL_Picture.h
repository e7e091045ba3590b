#pragma once
// The allocation map as a picture: one picture element per map unit (a bit
// of the zoomed allocation bitmap, most significant bit first in each byte),
// in rows of `width` units from the top left.
//
// BitmapCreate paints, with the colours the defragment window passes:
//   colour1  a free unit
//   colour2  a used unit
//   colour3  the unit at `offset` (the volume's first free block) when free
//   colour4  the elements past the map's last unit (the spare rows)
// BitmapChange repaints one moved run: the old units in colour1 (free), the
// new units in colour2 (the moved colour). Colours are 24-bit RGB numbers,
// red in bits 16 to 23.

#include <QByteArray>
#include <QImage>

// A width x height picture of the map in data; a null picture when width or
// height is not positive (or too large for a picture). Units past width x
// height are not drawn.
QImage OSL_Picture_BitmapCreate(const QByteArray& data, int width, int height, qint64 offset, quint32 colour1,
                                quint32 colour2, quint32 colour3, quint32 colour4);

// inpic with the oldCount units from oldStart painted free and the newCount
// units from newStart painted moved (in that order, so a run that slides
// over its own old place ends up painted whole). Units outside the picture
// are skipped; a null inpic stays null.
QImage OSL_Picture_BitmapChange(const QImage& inpic, qint64 oldStart, qint64 oldCount, qint64 newStart,
                                qint64 newCount, quint32 colour1, quint32 colour2);
