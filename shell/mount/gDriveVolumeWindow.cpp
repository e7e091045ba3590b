#include "shell/mount/gDriveVolumeWindow.h"

#include "shell/gAuthenticatedShell.h"
#include "shell/mount/gDriveMountShells.h"
#include "windowkit/gCanvasButton.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

gDriveVolumeWindow::gDriveVolumeWindow(QWidget* parent, const QString& title) : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);
    setFixedSize(300, 110);
    setWindowFlags((windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
                   & ~Qt::WindowMaximizeButtonHint & ~Qt::WindowContextHelpButtonHint);
    GroupBox1 = new QGroupBox(QString(), this);
    GroupBox1->setGeometry(0, 0, 300, 110);
    gCanvasButton1 = new gCanvasButton(GroupBox1);
    gCanvasButton1->setGeometry(126, 5, 48, 48);
    StaticText1 = new QLabel(GroupBox1);
    StaticText1->setGeometry(10, 60, 280, 20);
    ProgressBar1 = new QProgressBar(GroupBox1);
    ProgressBar1->setGeometry(10, 90, 280, 12);
    // Value 0 of maximum 0: an indeterminate busy bar that nothing changes.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    closeFallback_.setSingleShot(true);
    connect(&closeFallback_, &QTimer::timeout, this, [this] {
        for (const auto& shell : shells_)
            gDriveMountShells::EndNow(shell);
        FinishClose();
    });
}

gDriveVolumeWindow::~gDriveVolumeWindow()
{
    // The shells are children and outlive the members their handlers use.
    for (const auto& shell : shells_)
        if (shell)
            shell->disconnect(this);
}

gPrivilegedShell* gDriveVolumeWindow::AddShell(const ShellFactory& factory)
{
    gPrivilegedShell* shell = factory ? factory(this) : new gAuthenticatedShell(this);
    shells_.push_back(shell);
    connect(shell, &gPrivilegedShell::Done, this, [this] {
        if (closing_)
            FinishClose();
    });
    return shell;
}

void gDriveVolumeWindow::RunModal()
{
    if (!finished_)
        exec();
}

void gDriveVolumeWindow::Refuse()
{
    StopTimers();
    closing_ = true;
    finished_ = true;
    success = false;
}

bool gDriveVolumeWindow::ShellsRunning() const
{
    for (const auto& shell : shells_)
        if (shell && shell->IsRunning())
            return true;
    return false;
}

void gDriveVolumeWindow::CloseWindow()
{
    if (closing_)
        return;
    closing_ = true;
    StopTimers();
    bool waiting = false;
    for (const auto& shell : shells_)
        waiting = gDriveMountShells::StopShell(shell) || waiting;
    if (waiting) {
        closeFallback_.start(kCloseWaitMs);
        return;
    }
    FinishClose();
}

void gDriveVolumeWindow::FinishClose()
{
    if (finished_ || ShellsRunning())
        return;  // Done follows; the fallback timer still runs
    finished_ = true;
    closeFallback_.stop();
    if (isVisible())
        QDialog::done(QDialog::Rejected);
}

void gDriveVolumeWindow::keyPressEvent(QKeyEvent* event)
{
    if (gDriveMountShells::IsCancelGesture(event))
        cancelRequested_ = true;
    // The windows take no other keys.
    event->accept();
}

void gDriveVolumeWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

void gDriveVolumeWindow::reject()
{
    if (closing_)
        return;
    success = false;
    CloseWindow();
}
