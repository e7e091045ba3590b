#include "platform/linux/MountInfo.h"

#include <QFile>

namespace platform {

QString MountInfo::unescape(const QString& field)
{
    QByteArray in = field.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in.at(i) == '\\' && i + 3 < in.size()) {
            const QByteArray digits = in.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char c : digits)
                ok = ok && c >= '0' && c <= '7';
            if (ok) {
                out.push_back(static_cast<char>(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(in.at(i));
    }
    return QString::fromUtf8(out);
}

QList<MountEntry> MountInfo::parse(const QString& text)
{
    // 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
    QList<MountEntry> entries;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const qsizetype dash = f.indexOf(QStringLiteral("-"), 6);
        if (f.size() < 6 || dash < 0)
            continue;
        MountEntry entry;
        entry.deviceNumber = f.at(2);
        entry.mountPoint = unescape(f.at(4));
        const QStringList options = f.at(5).split(QLatin1Char(','));
        entry.readOnly = options.contains(QStringLiteral("ro"));
        if (dash + 1 < f.size())
            entry.fileSystem = f.at(dash + 1);
        if (dash + 2 < f.size())
            entry.source = unescape(f.at(dash + 2));
        entries.push_back(entry);
    }
    return entries;
}

QList<MountEntry> MountInfo::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(QString::fromUtf8(file.readAll()));
}

} // namespace platform
