// The mounted file systems of this process's mount namespace, as
// /proc/self/mountinfo lists them: one line per mount, the device number,
// mount point (with the kernel's octal escapes undone), options and type.
#pragma once

#include <QList>
#include <QString>

namespace platform {

struct MountEntry {
    QString deviceNumber; // "7:1"
    QString mountPoint;
    QString fileSystem;   // ext4, hfsplus ...
    QString source;       // /dev/loop0p1
    bool readOnly = false;
};

class MountInfo {
public:
    static QList<MountEntry> parse(const QString& text);
    static QList<MountEntry> read(const QString& path = QStringLiteral("/proc/self/mountinfo"));
    // Undoes the kernel's escapes: "\040" is a blank, "\011" a tab ...
    static QString unescape(const QString& field);
};

} // namespace platform
