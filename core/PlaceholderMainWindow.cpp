#include "core/PlaceholderMainWindow.h"

#include "core/MenuBar1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>

PlaceholderMainWindow::PlaceholderMainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Window1"));
  setWindowTitle(QStringLiteral("Korvane"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* label = new QLabel(QStringLiteral("Korvane"), this);
  label->setAlignment(Qt::AlignCenter);
  label->setMinimumSize(480, 320);
  setCentralWidget(label);
  MenuBar1::Accessor()->AttachTo(this);
  MenuBar1::Accessor()->BindToWindow(this, QStringLiteral("FileClose"), [this] { close(); });
}

PlaceholderMainWindow* PlaceholderMainWindow::Instance() {
  static QPointer<PlaceholderMainWindow> instance;
  if (!instance) instance = new PlaceholderMainWindow;
  return instance;
}

void PlaceholderMainWindow::closeEvent(QCloseEvent* event) {
  // Closing the main window quits the application.
  event->accept();
  QCoreApplication::quit();
}
