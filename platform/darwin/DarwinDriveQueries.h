// The drive queries of Mac OS X: the registry listing of "ioreg", the device
// nodes of "ls /dev/disk*", "mount", "df", "disktool -g", "diskutil info"
// and "ps", each run without privileges and parsed here.
#pragma once

#include "platform/DriveQueries.h"
#include "platform/darwin/CommandRunner.h"

#include <memory>

namespace platform {

class DarwinDriveQueries final : public DriveQueries {
public:
    explicit DarwinDriveQueries(std::shared_ptr<CommandRunner> runner);

    QStringList deviceNodes() override;
    QList<MediaRecord> mediaRecords() override;
    QStringList mediaMatching(const QString& text) override;
    QString mediaName(const QString& bsdName) override;
    QString mediaProperty(const QString& bsdName, const QString& key) override;
    QString serialNumber(const QString& model) override;
    QList<MountedVolume> mountedVolumes() override;
    QString volumeEncoding(const QString& bsdName) override;
    bool journaled(const QString& bsdName) override;
    VolumeUsage usage(const MountedVolume& volume) override;
    bool nodeExists(const QString& bsdName) override;
    int arbitrationPid() override;
    int deviceNodeCount() override;
    int mountCount() override;

    // The parsers, public for the tests.
    static QList<MountedVolume> parseMount(const QString& output);
    static VolumeUsage parseDf(const QString& output);
    static int parsePs(const QString& output);

private:
    QString listNodes();
    QString registry(const QString& className);
    std::shared_ptr<CommandRunner> runner_;
};

} // namespace platform
