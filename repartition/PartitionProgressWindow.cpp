/*
 * A small sheet with a text line and a bar that refuses to close until its owner calls CloseSheet.
 */
#include "repartition/PartitionProgressWindow.h"

#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/gFonts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>

PartitionProgressWindow::PartitionProgressWindow(QWidget* parent) : QDialog(parent, Qt::Sheet)
{
    setObjectName(QStringLiteral("PartitionProgressWindow"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(300, 100);
    StaticText1 = new QLabel(gOstrelleLanguageStrings::kCaption_Processing(), this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setFont(gFonts::SmallSystem());
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setGeometry(20, 20, 260, 20);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(20, 60, 260, 20);
    // An empty range makes the bar show a moving busy state until a maximum is set.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
}

void PartitionProgressWindow::CloseSheet()
{
    // Must be set before close(), which delivers closeEvent at once; with the flag still false the
    // event would be ignored and the sheet would stay.
    closing_ = true;
    close();
}

void PartitionProgressWindow::closeEvent(QCloseEvent* event)
{
    if (closing_)
        event->accept();
    else
        event->ignore();
}
