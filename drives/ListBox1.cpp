#include "drives/ListBox1.h"

#include "core/gOstrelleGlobals.h"
#include "drives/gDriveTypeValueClass.h"
#include "windowkit/gResources.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(ListBox1* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* g, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    try {
      list_->CellBackgroundPaint(*g, index.row(), option.rect);
    } catch (...) {
      Application_BetaError(QStringLiteral("W1/LB1/CBP"));
    }
    try {
      list_->CellTextPaint(*g, index.row(), option.rect);
    } catch (...) {
      Application_BetaError(QStringLiteral("W1/LB1/CTP"));
    }
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), ListBox1::kRowHeight);
  }

 private:
  ListBox1* list_;
};

}  // namespace

ListBox1::ListBox1(QWidget* parent) : QListWidget(parent) {
  setObjectName(QStringLiteral("ListBox1"));
  setItemDelegate(new RowDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

bool ListBox1::CellBackgroundPaint(QPainter& g, int row, const QRect& cell) const {
  QImage picture;
  if (row < count() && row == currentRow() && item(row)->isSelected())
    picture = backshaded();
  else
    picture = (row % 2 == 0) ? backlight() : backdark();
  if (!picture.isNull()) g.drawImage(cell, picture, picture.rect());
  return false;
}

bool ListBox1::CellTextPaint(QPainter& g, int row, const QRect& cell) const {
  if (row >= count()) return false;
  const auto record = gDrive_GetDriveRecord(item(row)->text());
  if (record) {
    g.save();
    g.translate(cell.topLeft());
    g.setClipRect(QRect(QPoint(0, 0), cell.size()));
    record->DrawDataSmall(g);
    g.restore();
  }
  return true;
}

void ListBox1::paintEvent(QPaintEvent* event) {
  // The positions below the last row get their alternating backgrounds.
  {
    QPainter g(viewport());
    const int width = viewport()->width();
    int top = 0;
    int first = 0;
    if (count() > 0) {
      const QRect last = visualItemRect(item(count() - 1));
      top = last.bottom() + 1;
      first = count();
    }
    for (int row = first; top < viewport()->height(); ++row, top += kRowHeight)
      CellBackgroundPaint(g, row, QRect(0, top, width, kRowHeight));
  }
  QListWidget::paintEvent(event);
}

void ListBox1::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  QListWidget::mousePressEvent(event);
  if (index.isValid()) emit CellClick(index.row());
}
