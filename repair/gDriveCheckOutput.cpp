/*
 * Sorts one line of shell output into a kind and pulls out the values that kind carries. Read()
 * strips the line once, then tries its tests in order and returns at the first that fits; a line
 * that fits none keeps the default kind. The small helpers cut fields, parse numbers and limit
 * percentages, so malformed input gives 0 or an empty string instead of an error. Nothing is
 * remembered between lines.
 */
#include "repair/gDriveCheckOutput.h"

#include <QRegularExpression>

#include <cmath>

namespace {

using Kind = gDriveCheckOutput::Kind;

bool Begins(const QString& t, const char* needle)
{
    return t.startsWith(QLatin1String(needle), Qt::CaseInsensitive);
}

// The checker's verdicts, as its message field holds them: the volume's name
// stands as a placeholder ("%@", or numbered as "%1$@" by newer checkers), or
// is left out.
bool IsVerdict(const QString& message, const char* verdict)
{
    // With the mark removed, "The volume %1$@ appears to be OK." compares equal to the plain
    // verdict. The whole message must match, so a longer text that merely contains the verdict
    // does not count.
    const QString m = gDriveCheckOutput::WithoutVolumeMarks(message).trimmed();
    return m.compare(QLatin1String(verdict), Qt::CaseInsensitive) == 0;
}

} // namespace

QString gDriveCheckOutput::WithoutVolumeMarks(const QString& message)
{
    // "%@ ", "%s ", and their numbered forms "%1$@ ", "%2$s ".
    static const QRegularExpression placeholder(QStringLiteral("%(\\d+\\$)?[@s] "));
    // remove() changes the string it works on, hence the copy. The pattern takes the space after
    // the mark too, so no double space is left to spoil a comparison.
    return QString(message).remove(placeholder);
}

QString gDriveCheckOutput::WorkingText(const QByteArray& line)
{
    QByteArray bytes = line;
    if (bytes.startsWith('\n'))
        bytes.remove(0, 1);
    return QString::fromUtf8(bytes);
}

double gDriveCheckOutput::Val(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("\\A\\s*[-+]?(\\d+(\\.\\d*)?|\\.\\d+)"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(0).trimmed().toDouble() : 0.0;
}

QString gDriveCheckOutput::Field(const QString& text, QChar separator, int n)
{
    const QStringList fields = text.split(separator);
    return n >= 1 && n <= fields.size() ? fields.at(n - 1) : QString();
}

double gDriveCheckOutput::Ratio(double done, double total)
{
    // Written as a negation so that a total that is not a number also gives 0. Otherwise 50 of 200
    // gives 25, and results outside 0 to 100 are limited.
    if (!(total > 0) || !std::isfinite(done) || !std::isfinite(total))
        return 0;
    const double x = done / total * 100.0;
    return x < 0 ? 0 : (x > 100 ? 100 : x);
}

gDriveCheckOutput::Reading gDriveCheckOutput::Read(const QByteArray& line)
{
    Reading r;
    const QString t = WorkingText(line);
    const QString whole = t.trimmed();
    if (whole == QLatin1String("COMPLETEDSTEP")) {
        r.kind = Kind::StepEnd;
        return r;
    }
    if (whole == QLatin1String("COMPLETEDJOURNAL")) {
        r.kind = Kind::JournalEnd;
        return r;
    }
    if (whole == QLatin1String("JOURNALREFUSED")) {
        r.kind = Kind::JournalRefused;
        return r;
    }
    if (t.startsWith(QLatin1String("DATA,AnalyseBitmap,USEDBLOCKS,"))) {
        r.kind = Kind::EngineVerified;
        return r;
    }
    // The digit limits keep both counts within 64 bits. "DATA,ReplayJournal,Completed,12,340"
    // yields 12 transactions; any text after the last number makes the match fail.
    static const QRegularExpression replayed(QStringLiteral("\\ADATA,ReplayJournal,Completed,(\\d{1,9}),\\d{1,18}\\z"));
    if (const QRegularExpressionMatch m = replayed.match(whole); m.hasMatch()) {
        r.kind = Kind::JournalReplayed;
        r.transactions = m.captured(1).toLongLong();
        return r;
    }
    const bool extents = t.startsWith(QLatin1String("PROGRESS,Processing the extents btree,"));
    if (extents || t.startsWith(QLatin1String("PROGRESS,Processing the catalog btree,"))) {
        r.kind = extents ? Kind::ExtentsProgress : Kind::CatalogProgress;
        r.text = Field(t, QLatin1Char(','), 2);
        // For a line that goes on ",50,200,7,90" after the heading, fields 3 and 4 are 50 and 200,
        // so the percentage is 25.
        r.percent = Ratio(Val(Field(t, QLatin1Char(','), 3)), Val(Field(t, QLatin1Char(','), 4)));
        return r;
    }
    // fsck_hfs's progress: an opening parenthesis, the percentage, "%)".
    static const QRegularExpression percent(QStringLiteral("\\A\\((\\d+(\\.\\d+)?)\\s*%\\)"));
    if (const QRegularExpressionMatch m = percent.match(t); m.hasMatch()) {
        r.kind = Kind::Percent;
        const double x = m.captured(1).toDouble();
        r.percent = x > 100 ? 100 : x;
        return r;
    }
    if (t.startsWith(QLatin1String("FATALDISKERROR: "))) {
        r.kind = Kind::Fatal;
        // 16 is the length of the prefix with its colon and space.
        r.text = t.mid(16);
        return r;
    }
    if (Begins(t, "(S")) {
        r.kind = Kind::Status;
        // Splitting at the double quotes puts the message, the text between the first two, in
        // field 2. Without a quote it is empty and neither verdict is set.
        r.text = Field(t, QLatin1Char('"'), 2);
        r.verdictOk = IsVerdict(r.text, "The volume appears to be OK.");
        r.verdictNeedsRepair = IsVerdict(r.text, "The volume needs to be repaired.")
            || IsVerdict(r.text, "The volume could not be repaired.");
        return r;
    }
    if (Begins(t, "(E")) {
        r.kind = Kind::FsckError;
        return r;
    }
    if (t.startsWith(QLatin1String("Determining correct file permissions")))
        r.kind = Kind::PermissionsStart;
    else if (t.startsWith(QLatin1String("Verify/repair finished")))
        r.kind = Kind::PermissionsEnd;
    else if (t.startsWith(QLatin1String("Error (-9973)")))
        r.kind = Kind::PermissionsNotEnabled;
    else if (t.startsWith(QLatin1String("Error (-9998)")))
        r.kind = Kind::InvalidRequest;
    else if (t.startsWith(QLatin1String("Owner and group corrected on"))
             || t.startsWith(QLatin1String("Permissions corrected on"))) {
        r.kind = Kind::Corrected;
        r.text = t;
    }
    return r;
}
