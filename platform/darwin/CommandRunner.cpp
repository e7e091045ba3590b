#include "platform/darwin/CommandRunner.h"

#include <QProcess>

namespace platform {

QString ProcessCommandRunner::run(const QStringList& argv)
{
    if (argv.isEmpty())
        return {};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(argv.front(), argv.mid(1), QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs_))
        return {};
    if (!process.waitForFinished(timeoutMs_)) {
        process.kill();
        process.waitForFinished(1000);
    }
    return QString::fromUtf8(process.readAll());
}

} // namespace platform
