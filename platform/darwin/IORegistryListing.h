// The objects of an "ioreg" listing, one record per object: the tree's header
// line gives the object's name and class, the brace block under it its
// properties. Reading the listing object by object means a property can only
// ever be taken from the object that carries it, never from a neighbour a
// few lines away.
#pragma once

#include "platform/DriveQueries.h"

#include <QList>
#include <QString>

namespace platform {

class IORegistryListing {
public:
    struct Object {
        QString name;      // "WDC WD3200BEVT-22ZCT0 Media"
        QString className; // "IOMedia"
        MediaRecord properties;
        // The value of the first property of that key (ignoring case), "".
        QString property(const QString& key) const;
        // Whether the name or any property line holds the text (ignoring case).
        bool mentions(const QString& text) const;
    };

    static IORegistryListing parse(const QString& text);

    const QList<Object>& objects() const { return objects_; }
    // The objects of a class (ignoring case), in listing order.
    QList<Object> ofClass(const QString& className) const;
    // The object whose "BSD Name" property equals the name (ignoring case).
    const Object* findByBsdName(const QString& bsdName) const;

private:
    QList<Object> objects_;
};

} // namespace platform
