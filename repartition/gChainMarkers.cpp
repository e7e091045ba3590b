/*
 * Finds the marker word a chain's shell line echoes as its last command and checks it against one
 * fixed list.
 */
#include "repartition/gChainMarkers.h"

#include <QRegularExpression>

const QList<QByteArray>& gChainMarkers::All()
{
    static const QList<QByteArray> markers = {"COMPLETED",           "REPAIR",
                                              "READYFORSHRINK",      "READYFOREXPAND",
                                              "ADDPARTITIONCREATED", "ADDPARTITIONMAPPED",
                                              "ADDPARTITIONFORMATTED"};
    return markers;
}

bool gChainMarkers::IsMarker(const QByteArray& word)
{
    return All().contains(word);
}

QByteArray gChainMarkers::OfLine(const QString& line, const QString& lineEnd)
{
    QString body = line;
    if (!lineEnd.isEmpty() && body.endsWith(lineEnd))
        body.chop(lineEnd.size());
    // The echo is the line's last command: alone, or after " ; " or " && ".
    static const QRegularExpression last(QStringLiteral("(?:\\A|\\s(?:;|&&)\\s+)echo ([A-Z]+)\\s*\\z"));
    // With the line end taken off, "tool ; echo REPAIR" captures REPAIR, and a bare "echo
    // COMPLETED" matches at the start of the text.
    const QRegularExpressionMatch m = last.match(body);
    if (!m.hasMatch())
        return QByteArray();
    const QByteArray word = m.captured(1).toLatin1();
    // Capitals alone are not enough: "echo HELLO" matches the pattern but yields an empty result.
    return IsMarker(word) ? word : QByteArray();
}
