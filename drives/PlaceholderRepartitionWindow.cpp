#include "drives/PlaceholderRepartitionWindow.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

PlaceholderRepartitionWindow::PlaceholderRepartitionWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("gDriveRepartitionWindow"));
  setModal(true);
}

void PlaceholderRepartitionWindow::Constructor(const QString& bsdName) {
  setWindowTitle(bsdName);
  auto* box = new QVBoxLayout(this);
  box->addWidget(new QLabel(QStringLiteral("/dev/") + bsdName, this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
  exec();
}
