// The map column: row layout, row pictures, the selection with the buttons
// it offers, and stepping the selection with the keys.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/gDriveFunctions.h"
#include "repartition/gMapRowCanvas.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gFonts.h"
#include "windowkit/gResources.h"

#include <QGroupBox>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace S = gOstrelleLanguageStrings;

namespace {

// The least height of a row that has an entry: drawn, and clickable
// (a click needs 0 < y < height).
constexpr int kLeastRowHeight = 2;
constexpr int kFloor = 35;
constexpr double kFloorBlocks = 2048;

bool SameCaption(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// The heights of the rows of the first 32 entries for a column of that
// height: an entry over 2048 blocks gets a floor of 35 pixels, every other
// one the least height, and all share what is left in proportion to their
// lengths. When the floors do not fit they shrink, never below the least
// height; the rows never reach past the column (5 pixels kept at each end).
QList<int> gDriveRepartitionWindow::RowHeights(const QList<double>& lengths, double totalBlocks, int columnHeight)
{
    const int rows = static_cast<int>(std::min<qsizetype>(lengths.size(), 32));
    QList<int> heights;
    if (rows == 0)
        return heights;
    const int available = std::max(0, columnHeight - 10);
    int big = 0;
    double covered = 0;
    for (int i = 0; i < rows; ++i) {
        if (lengths.at(i) > kFloorBlocks)
            ++big;
        covered += std::max(0.0, lengths.at(i));
    }
    int floor = kFloor;
    if (big > 0 && big * floor + (rows - big) * kLeastRowHeight > available)
        floor = std::max(kLeastRowHeight, (available - (rows - big) * kLeastRowHeight) / big);
    int bases = 0;
    for (int i = 0; i < rows; ++i)
        bases += lengths.at(i) > kFloorBlocks ? floor : kLeastRowHeight;
    const double pool = std::max(0, available - bases);
    // Shares are fractions of the whole disk, or of what the entries cover
    // when that is more (a map that claims more than the disk holds).
    const double whole = std::max(totalBlocks, covered);
    for (int i = 0; i < rows; ++i) {
        const double share = whole > 0 ? std::max(0.0, lengths.at(i)) / whole * pool : 0;
        const int base = lengths.at(i) > kFloorBlocks ? floor : kLeastRowHeight;
        heights.push_back(base + static_cast<int>(std::floor(share)));
    }
    return heights;
}

void gDriveRepartitionWindow::Setup_GraphicsPositions()
{
    try {
        const QList<int> heights = RowHeights(List_Length, Device_TotalBlocks, GroupBox1->height());
        const int width = GroupBox1->width() - 10;
        int top = 5;
        for (int r = 0; r < 32; ++r) {
            gMapRowCanvas* row = Canvas1[r];
            if (!row)
                continue;
            if (r >= heights.size() || !ValidEntry(r)) {
                row->hide();
                continue;
            }
            row->setGeometry(5, top, std::max(1, width), heights.at(r));
            top += heights.at(r);
            const QImage picture = Setup_MakePict(width, heights.at(r), r);
            if (!picture.isNull())
                row->SetBackdrop(picture);
            row->show();
        }
        Setup_SelectRow(Device_PartitionSelected);
        oldcount = 0;
    } catch (...) {
        Application_BetaError(QStringLiteral("PDL/M/SGP"));
    }
}

QString gDriveRepartitionWindow::Setup_RowDeviceText(int index) const
{
    if (!ValidEntry(index))
        return QString();
    const QString device = Device_Name + QLatin1Char('s') + QString::number(List_Index.at(index));
    // The volume's name: the mounted volume's, or where it is not mounted
    // the label the system recorded of it.
    const QString shown = gDrive_VolumeName(device);
    return QStringLiteral("/dev/") + device + (shown.isEmpty() ? QString() : QStringLiteral(" (") + shown + u')');
}

QImage gDriveRepartitionWindow::Setup_MakePict(int width, int height, int index)
{
    try {
        if (!ValidEntry(index) || width < 1 || height < 1)
            return QImage();
        const QString device = Device_Name + QLatin1Char('s') + QString::number(List_Index.at(index));
        const QString caption = List_Type.at(index);
        const QString size = Stream_FormatByteCount(List_Length.at(index) * Device_BlockSize);

        QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
        picture.fill(index == Device_PartitionSelected ? QColor(226, 196, 255) : QColor(255, 255, 255));
        QPainter g(&picture);
        g.drawImage(QRect(0, height - 3, width, 3), drivebar(), QRect(0, 0, 157, 9));

        // The icon: a mounted volume's stock picture; nothing is read from
        // the volume itself.
        QImage icon;
        if (gDrive_FindVolume(device)) {
            icon = Graphics_GetPicture(iconmountedimage(), iconmountedimagemask());
        } else {
            const bool removable = SameCaption(caption, S::kCaption_AppleHFS()) || SameCaption(caption, S::kCaption_UnixFS())
                || SameCaption(caption, S::kCaption_AppleUFS()) || SameCaption(caption, S::kCaption_MSDOS())
                || SameCaption(caption, S::kCaption_Hidden());
            icon = Graphics_GetPicture(removable ? RemovableImage() : UnMountedImage(), RemovableMask());
        }
        if (!icon.isNull())
            g.drawImage(QRect(2, height - 37, 32, 32), icon);

        g.setPen(QColor(40, 40, 40));
        g.setFont(gFonts::System(11));
        g.drawText(QPointF(41, height - 25), Setup_RowDeviceText(index));
        g.drawText(QPointF(41, height - 10), caption + QStringLiteral(" : ") + size);
        g.end();
        return picture;
    } catch (...) {
        Application_BetaError(QStringLiteral("PS/M/MP"));
        return QImage();
    }
}

void gDriveRepartitionWindow::Setup_SelectRow(int index)
{
    try {
        auto disable = [this] {
            for (int b = 1; b <= 4; ++b)
                if (buttons[b])
                    buttons[b]->Disable(true);
        };
        if (!ValidEntry(index)) {
            // No entry there: nothing can be edited until one is selected.
            disable();
            update();
            return;
        }
        const int old = Device_PartitionSelected;
        Device_PartitionSelected = index;
        for (int r : {old, index}) {
            if (r < 0 || r > 31 || !Canvas1[r] || !ValidEntry(r))
                continue;
            const QImage picture = Setup_MakePict(Canvas1[r]->width(), Canvas1[r]->height(), r);
            if (!picture.isNull())
                Canvas1[r]->SetBackdrop(picture);
        }
        disable();

        struct Face {
            QImage face, mask;
            const QString& title;
            const QString& text;
        };
        auto offer = [this](int b, const Face& f) {
            buttons[b]->Setup(f.face, f.mask, QImage(), QImage(), f.title, f.text, caption[b], Rollover[1], true, nullptr);
        };
        const Face add {buttonplus(), buttonplusmask(), S::kCaption_Add(), S::kText_AddPartition()};
        const Face remove {buttonsubtract(), buttonsubtractmask(), S::kCaption_Delete(), S::kText_DeletePartition()};
        const Face hide {buttonhide(), buttonhidemask(), S::kCaption_Hide(), S::kText_HidePartition()};
        const Face reveal {buttonreveal(), buttonrevealmask(), S::kCaption_Reveal(), S::kText_RevealPartition()};
        const Face shift {buttonshift(), buttonshiftmask(), S::kCaption_Shift(), S::kText_ShiftPartition()};
        const Face resize {buttonresize(), buttonresizemask(), S::kCaption_Resize(), S::kText_ResizePartition()};

        if (!mapRead_) {
            // A listing that is not whole offers no edit (Rebuild refuses too).
            update();
            return;
        }
        const QString c = List_Type.at(index);
        const bool free = SameCaption(c, S::kCaption_FreeSpace());
        // What the map tool can create again under this scheme: the map's own
        // entry, drivers, EFI and System entries and unknown types cannot be
        // recreated, so they are not shifted here.
        const bool recreatable = !free && !TranslateFromStandard(c).isEmpty();
        if (SameCaption(c, S::kCaption_AppleHFS())) {
            if (!TranslateFromStandard(S::kCaption_Hidden()).isEmpty())
                offer(2, hide);
            offer(4, resize);
        }
        if (recreatable) {
            auto freeNeighbour = [this](int i) {
                return ValidEntry(i) && SameCaption(List_Type.at(i), S::kCaption_FreeSpace()) && List_Length.at(i) > 32;
            };
            if (freeNeighbour(index - 1) || freeNeighbour(index + 1))
                offer(3, shift);
        }
        // Every entry but free space and the map's own can be deleted: a
        // delete recreates nothing.
        if (Deletable(index))
            offer(1, remove);
        if (free)
            offer(1, add);
        if (SameCaption(c, S::kCaption_Hidden()) && !TranslateFromStandard(S::kCaption_AppleHFS()).isEmpty())
            offer(2, reveal);
        update();
    } catch (...) {
        Global_DoNothing();
    }
}

void gDriveRepartitionWindow::Setup_NextPartition()
{
    try {
        // Only entries with a row: the first 32.
        const int n = static_cast<int>(std::min<qsizetype>(List_Length.size(), 32));
        if (n == 0)
            return;
        int i = Device_PartitionSelected;
        for (int step = 0; step < n; ++step) {
            i = (i + 1 >= n || i < 0) ? 0 : i + 1;
            if (ValidEntry(i) && List_Length.at(i) > 512) {
                Setup_SelectRow(i);
                return;
            }
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("KR1/M/NP"));
    }
}

void gDriveRepartitionWindow::Setup_PrevPartition()
{
    try {
        // From entry 0 nothing; entry 0 itself is never reached this way.
        const int n = static_cast<int>(std::min<qsizetype>(List_Length.size(), 32));
        int i = Device_PartitionSelected;
        if (n == 0 || i == 0)
            return;
        for (int step = 0; step < n; ++step) {
            i = (i - 1 < 1 || i >= n) ? n - 1 : i - 1;
            if (ValidEntry(i) && List_Length.at(i) > 512) {
                Setup_SelectRow(i);
                return;
            }
        }
    } catch (...) {
        Global_DoNothing();
    }
}
