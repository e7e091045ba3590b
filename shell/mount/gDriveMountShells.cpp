#include "shell/mount/gDriveMountShells.h"

#include "shell/gPrivilegedShell.h"
#include "windowkit/gCanvasButton.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>

#include <QKeyEvent>
#include <QRegularExpression>

bool gDriveMountShells::IsCommandWord(const QString& word)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9/._+-]+\\z"));
    return pattern.match(word).hasMatch();
}

gDriveCommandWords gDriveMountShells::Words(const platform::MountCommandWords& w)
{
    gDriveCommandWords words;
    words.disktool = w.disktool;
    words.disktoolMount = w.disktoolMount;
    words.fsckHfs = w.fsckHfs;
    words.volumesFolder = w.volumesFolder;
    words.hfsType = w.hfsType;
    words.msdosType = w.msdosType;
    for (const QString* word : {&words.disktool, &words.disktoolMount, &words.fsckHfs, &words.volumesFolder,
                                &words.hfsType, &words.msdosType})
        if (!IsCommandWord(*word))
            return gDriveCommandWords{QString(), QString(), QString(), QString(), QString(), QString()};
    return words;
}

bool gDriveMountShells::StopShell(gPrivilegedShell* shell)
{
    if (!shell || !shell->IsRunning())
        return false;
    shell->Cancel();
    return shell->IsRunning();
}

void gDriveMountShells::EndNow(gPrivilegedShell* shell)
{
    if (shell && shell->IsRunning())
        shell->KillYourself();
}

bool gDriveMountShells::IsCancelGesture(const QKeyEvent* event)
{
    return event && event->key() == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier);
}

gDriveMountShells::Form gDriveMountShells::LayOut(QDialog* window, const QString& title)
{
    window->setWindowTitle(title);
    window->setModal(true);
    window->setFixedSize(300, 110);
    window->setWindowFlags((window->windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
                           & ~Qt::WindowMaximizeButtonHint & ~Qt::WindowContextHelpButtonHint);
    Form form;
    form.group = new QGroupBox(QString(), window);
    form.group->setGeometry(0, 0, 300, 110);
    form.icon = new gCanvasButton(form.group);
    form.icon->setGeometry(126, 5, 48, 48);
    form.text = new QLabel(form.group);
    form.text->setGeometry(10, 60, 280, 20);
    form.bar = new QProgressBar(form.group);
    form.bar->setGeometry(10, 90, 280, 12);
    form.bar->setRange(0, 0);
    form.bar->setValue(0);
    form.bar->setTextVisible(false);
    return form;
}
