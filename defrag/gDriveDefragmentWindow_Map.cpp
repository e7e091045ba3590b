// The defragment window's allocation map: the map bytes of the engine's map
// run, the picture, its scrolling and painting, and the redraw and progress
// of every move.
#include "defrag/gDriveDefragmentWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "defrag/OSL_Picture.h"
#include "windowkit/gCanvas.h"

#include <QLocale>
#include <QProgressBar>
#include <QScrollBar>

#include <algorithm>
#include <cctype>

namespace S = gOstrelleLanguageStrings;

namespace {

constexpr quint32 kFree = 0x38373F;
constexpr quint32 kUsed = 0xD1A5DE;
constexpr quint32 kMoved = 0xE8F47E;
constexpr quint32 kPast = 0x17161A;
constexpr int kFormAroundMap = 315;

} // namespace

void gDriveDefragmentWindow::AppendBitmapBytes(const QByteArray& line)
{
    static const QByteArray tag = "Bitmap,Content,";
    if (started)
        return;
    const qsizetype at = line.indexOf(tag);
    if (at < 0)
        return;
    // Two digits a byte, the high half first, up to the first character that
    // is no hexadecimal digit.
    qsizetype end = at + tag.size();
    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
        ++end;
    const qsizetype digits = (end - at - tag.size()) / 2 * 2;
    bitmapstring.append(QByteArray::fromHex(line.mid(at + tag.size(), digits)));
}

void gDriveDefragmentWindow::MapPicture()
{
    if (bitmapstring.isEmpty() || factor <= 0 || totalblocks <= 0)
        return;  // nothing to draw: the window offers no Start
    const int width = Canvas2->width();
    if (width <= 0)
        return;
    const qint64 units = (totalblocks + factor - 1) / factor;
    const qint64 rows = totalblocks / (qint64(width) * factor) + 10;
    const qint64 offset = cutoff / factor;
    // Only the volume's own units: the allocation file may hold bits past them.
    const QByteArray data = bitmapstring.left(static_cast<qsizetype>(std::min<qint64>((units + 7) / 8, bitmapstring.size())));
    bitmap = OSL_Picture_BitmapCreate(data, width, static_cast<int>(std::min<qint64>(rows, 32000)), offset, kFree,
                                      kUsed, kMoved, kPast);
    if (bitmap.isNull())
        return;
    UpdateScrollRange();
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    // A small volume's picture would give a maximum below the form's minimum.
    const int highest = std::max(bitmap.height() + kFormAroundMap, kMinimumHeight);
    setMaximumHeight(highest);
    if (height() > highest)
        resize(this->width(), highest);
    update();
}

QString gDriveDefragmentWindow::ProgressText(qint64 blocks, qint64 from, qint64 to)
{
    const QLocale locale;
    QString message = S::kText_DefragProgress();
    Global_Localise(message, QStringLiteral("xxx"), locale.toString(blocks));
    Global_Localise(message, QStringLiteral("yyy"), locale.toString(from));
    Global_Localise(message, QStringLiteral("zzz"), locale.toString(to));
    return message;
}

void gDriveDefragmentWindow::MoveProgress(const QByteArray& line)
{
    const qint64 from = BlockField(line, 3), to = BlockField(line, 4), used = BlockField(line, 5),
                 blocks = BlockField(line, 6);
    progressmessage = ProgressText(blocks, from, to);
    if (!cancelled)
        ProgressBar1->setRange(0, 100);
    if (factor <= 0 || used <= 0)
        return;
    // The end of the moved run as a share of the used blocks.
    const double end = double(to) / factor + double(blocks) / factor + 1;
    const double share = end * 100.0 / (double(used) / factor);
    progressvalue = static_cast<qint32>(std::clamp(share, 0.0, 100.0));
}

void gDriveDefragmentWindow::MoveRedraw(const QByteArray& line)
{
    // Progress,UpdateExtent,index,new start,new count,old start,old count:
    // the moved extent's own place and length, whatever its chunks were.
    if (executing)
        ++moves;
    if (bitmap.isNull() || factor <= 0)
        return;
    const qint64 newStart = BlockField(line, 4), newCount = BlockField(line, 5), oldStart = BlockField(line, 6),
                 oldCount = BlockField(line, 7);
    // The old place is cleared only where a unit held nothing but the
    // extent; the new place is painted wherever the extent reaches a unit.
    const qint64 oldFirst = (oldStart + factor - 1) / factor;
    const qint64 oldEnd = (oldStart + oldCount) / factor;
    const qint64 newFirst = newStart / factor;
    const qint64 newEnd = newCount > 0 ? (newStart + newCount - 1) / factor + 1 : newFirst;
    bitmap = OSL_Picture_BitmapChange(bitmap, oldFirst, std::max<qint64>(oldEnd - oldFirst, 0), newFirst,
                                      newEnd - newFirst, kFree, kMoved);
}

void gDriveDefragmentWindow::UpdateScrollRange()
{
    if (bitmap.isNull() || !ScrollBar1 || !Canvas2)
        return;
    ScrollBar1->setMaximum(std::max(bitmap.height() - Canvas2->height(), 0));
}

void gDriveDefragmentWindow::ScrollBar1_ValueChanged()
{
    Canvas2->update();
}

void gDriveDefragmentWindow::Canvas2_Paint(QPainter& g)
{
    try {
        if (bitmap.isNull())
            return;
        g.drawImage(QPoint(0, -ScrollBar1->value()), bitmap);
        const int w = Canvas2->width(), h = Canvas2->height();
        g.setPen(QColor(220, 220, 220));
        g.drawLine(0, 0, w, 0);
        g.setPen(QColor(120, 120, 120));
        g.drawLine(0, h, w, h);
    } catch (...) {
        Application_BetaError(QStringLiteral("DDW/C2/P"));
    }
}
