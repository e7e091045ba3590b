#include "shell/mount/gDriveMountShells.h"

#include "shell/gPrivilegedShell.h"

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
    words.kernelNodes = w.kernelNodes;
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

QStringList gDriveMountShells::MountedNodes(platform::MountQueries& queries, const QString& disk)
{
    QStringList nodes;
    for (const QString& medium : gDriveMountCommands::MountedMedia(queries.mountListing(), disk))
        nodes << queries.kernelNode(medium);
    return nodes;
}

bool gDriveMountShells::IsCancelGesture(const QKeyEvent* event)
{
    return event && event->key() == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier);
}
