#include "platform/darwin/IORegistryListing.h"

#include "platform/darwin/ShellText.h"

#include <QRegularExpression>

namespace platform {

namespace {

// The text of a listing line without the tree drawn in front of it: the
// bars and blanks of the ancestors' branches.
QString withoutTree(const QString& line)
{
    qsizetype i = 0;
    while (i < line.size() && (line.at(i) == QLatin1Char('|') || line.at(i) == QLatin1Char(' ')))
        ++i;
    return line.mid(i);
}

QString unquoted(QString text)
{
    text.remove(QLatin1Char('"'));
    return ShellText::collapseBlanks(text).trimmed();
}

} // namespace

QString IORegistryListing::Object::property(const QString& key) const
{
    for (const auto& [k, v] : properties)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

bool IORegistryListing::Object::mentions(const QString& text) const
{
    if (name.contains(text, Qt::CaseInsensitive))
        return true;
    for (const auto& [k, v] : properties)
        if (k.contains(text, Qt::CaseInsensitive) || v.contains(text, Qt::CaseInsensitive))
            return true;
    return false;
}

IORegistryListing IORegistryListing::parse(const QString& text)
{
    IORegistryListing listing;
    Object* current = nullptr;
    bool inBlock = false;
    for (const QString& line : ShellText::lines(text)) {
        const qsizetype header = line.indexOf(QLatin1String("+-o "));
        if (header >= 0) {
            // "+-o Name  <class IOMedia, id 0x..., ...>"
            const QString rest = line.mid(header + 4);
            const qsizetype cls = rest.indexOf(QLatin1String("<class "));
            Object object;
            object.name = (cls >= 0 ? rest.left(cls) : rest).trimmed();
            if (cls >= 0) {
                QString c = rest.mid(cls + 7);
                const qsizetype end = c.indexOf(QRegularExpression(QStringLiteral("[,>]")));
                object.className = (end >= 0 ? c.left(end) : c).trimmed();
            }
            listing.objects_.push_back(object);
            current = &listing.objects_.back();
            inBlock = false;
            continue;
        }
        const QString body = withoutTree(line).trimmed();
        if (current == nullptr)
            continue;
        if (!inBlock) {
            if (body == QLatin1String("{"))
                inBlock = true;
            continue;
        }
        if (body == QLatin1String("}")) {
            inBlock = false;
            continue;
        }
        // "key" = value
        if (!body.startsWith(QLatin1Char('"')))
            continue;
        const qsizetype close = body.indexOf(QLatin1Char('"'), 1);
        if (close < 0)
            continue;
        const QString key = body.mid(1, close - 1).trimmed();
        QString value = body.mid(close + 1).trimmed();
        if (!value.startsWith(QLatin1Char('=')))
            continue;
        value = unquoted(value.mid(1));
        current->properties.push_back({key, value});
    }
    return listing;
}

QList<IORegistryListing::Object> IORegistryListing::ofClass(const QString& className) const
{
    QList<Object> out;
    for (const auto& object : objects_)
        if (object.className.compare(className, Qt::CaseInsensitive) == 0)
            out.push_back(object);
    return out;
}

const IORegistryListing::Object* IORegistryListing::findByBsdName(const QString& bsdName) const
{
    const QString wanted = bsdName.trimmed();
    for (const auto& object : objects_)
        if (!wanted.isEmpty() && object.property(QStringLiteral("BSD Name")).compare(wanted, Qt::CaseInsensitive) == 0)
            return &object;
    return nullptr;
}

} // namespace platform
