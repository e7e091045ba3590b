#pragma once
// The main window's drive list: one column of whole-disk BSD names that it
// never draws as text. Each row is painted by the drive record of its name
// over a background picture (selected, even, odd); the empty area below the
// last row keeps the alternating backgrounds.

#include <QListWidget>
#include <QStyledItemDelegate>

class ListBox1 : public QListWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 48;

  explicit ListBox1(QWidget* parent = nullptr);

  // Paints a row's background picture over the cell (also for positions past
  // the last row); false: the row's text painting still runs.
  bool CellBackgroundPaint(QPainter& g, int row, const QRect& cell) const;
  // Paints the row through its drive record; true for every existing row.
  bool CellTextPaint(QPainter& g, int row, const QRect& cell) const;

 signals:
  void CellClick(int row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};
