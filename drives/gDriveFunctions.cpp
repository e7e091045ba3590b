#include "drives/gDriveFunctions.h"

#include "core/gOstrelleGlobals.h"
#include "drives/gDriveTypeValueClass.h"
#include "device/SystemName.h"

#include <QRegularExpression>
#include <QSet>

gTypeValueArray gDrives;
bool gDriveBuildDriveListInProgress = false;
qint32 gDriveOldDriveCount = 0;
qint32 gDriveOldDeviceCount = 0;
QString gDriveOldDeviceSignature;

std::optional<platform::MountedVolume> gDrive_FindVolume(const QString& bsdName)
{
    return gDrive_FindVolume(platform::TheDriveQueries(), bsdName);
}

std::optional<platform::MountedVolume> gDrive_FindVolume(platform::DriveQueries& queries, const QString& bsdName)
{
    try {
        return queries.findVolume(bsdName);
    } catch (...) {
        Application_BetaError(QStringLiteral("gDF/M/DFV"));
    }
    return std::nullopt;
}

QString gDrive_VolumeName(const QString& bsdName)
{
    try {
        if (const auto volume = gDrive_FindVolume(bsdName); volume && !volume->displayName.isEmpty())
            return volume->displayName;
        return platform::TheDriveQueries().volumeLabel(bsdName.trimmed());
    } catch (...) {
        Application_BetaError(QStringLiteral("gDF/M/DVN"));
    }
    return {};
}

bool gDrive_CheckJournal(const QString& bsdName)
{
    try {
        return platform::TheDriveQueries().journaled(bsdName.trimmed());
    } catch (...) {
        Application_BetaError(QStringLiteral("gDF/M/CJ"));
    }
    return false;
}

QString gDrive_IORegName(const QString& bsdName)
{
    return gDrive_IORegName(platform::TheDriveQueries(), bsdName);
}

QString gDrive_IORegName(platform::DriveQueries& queries, const QString& bsdName)
{
    try {
        return queries.mediaName(bsdName.trimmed()).trimmed();
    } catch (...) {
        Application_BetaError(QStringLiteral("w1/m/rbs"));
    }
    return {};
}

QString gDrive_IORegProperty(const QString& bsdName, const QString& key)
{
    try {
        QString value = platform::TheDriveQueries().mediaProperty(bsdName.trimmed(), key);
        value.remove(QLatin1Char('"'));
        return value.trimmed();
    } catch (...) {
        Application_BetaError(QStringLiteral("w1/m/rbs"));
    }
    return {};
}

void gDrive_CleanDriveList()
{
    try {
        QSet<QString> nodes;
        for (const QString& node : platform::TheDriveQueries().deviceNodes())
            nodes.insert(node.toLower());
        int index = 0;
        while (index <= gDrives.GetItemCount()) {
            const gTypeValueClassRef record = gDrives.GetItemByIndex(index);
            if (record && !nodes.contains((QStringLiteral("/dev/") + record->name).toLower())) {
                gDrives.RemoveItem(record->name);
                index = 0;
                continue;
            }
            ++index;
        }
    } catch (...) {
        Application_BetaError(QStringLiteral("W1/M/CDL"));
    }
}

QString gDrive_IORegSerial(const QString& model)
{
    return gDrive_IORegSerial(platform::TheDriveQueries(), model);
}

QString gDrive_IORegSerial(platform::DriveQueries& queries, const QString& model)
{
    try {
        return queries.serialNumber(model).trimmed();
    } catch (...) {
        Application_BetaError(QStringLiteral("w1/m/rbs"));
    }
    return {};
}

qint32 gDrive_GetArbitrationPID()
{
    try {
        return platform::TheDriveQueries().arbitrationPid();
    } catch (...) {
        Global_DoNothing();
    }
    return 0;
}

int gDrive_NamePieces(const QString& bsdName)
{
    const auto parsed = korvane::device::MediaName::parse(bsdName.trimmed().toStdString());
    return parsed ? 2 + static_cast<int>(parsed->slices.size()) : 0;
}

QString gDrive_WholeDiskName(const QString& bsdName)
{
    const QString name = bsdName.trimmed();
    const auto parsed = korvane::device::MediaName::parse(name.toStdString());
    return parsed ? QString::fromStdString(parsed->wholeDisk()) : name;
}

double gDrive_Val(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?)"));
    const auto match = number.match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}
