#include "platform/darwin/ShellText.h"

#include <QRegularExpression>

namespace platform::ShellText {

QStringList lines(const QString& text)
{
    QStringList out;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            out.push_back(current);
            current.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            current.push_back(c);
        }
    }
    out.push_back(current);
    return out;
}

QStringList fields(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    return text.split(blanks, Qt::SkipEmptyParts);
}

QString collapseBlanks(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral(" {2,}"));
    QString out = text;
    out.replace(blanks, QStringLiteral(" "));
    return out;
}

double leadingNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(\\d+(\\.\\d*)?|\\.\\d+))"));
    const auto match = number.match(text);
    if (!match.hasMatch())
        return 0;
    return match.captured(1).toDouble();
}

} // namespace platform::ShellText
