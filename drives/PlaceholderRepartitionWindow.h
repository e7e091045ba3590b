#pragma once
// TEMPORARY: stands in for the repartition window until repartitioning
// lands; Window1::RepartitionWindowHook() then calls the real constructor.
// Used as a function: Constructor shows a modal window naming the disk and
// returns when it has closed.

#include <QDialog>

class PlaceholderRepartitionWindow : public QDialog {
  Q_OBJECT
 public:
  explicit PlaceholderRepartitionWindow(QWidget* parent = nullptr);
  void Constructor(const QString& bsdName);
};
