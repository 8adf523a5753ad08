#pragma once

#include <QQuickItem>
#include <QString>

namespace velliper::test {

// The first item named `objectName` at or below `under`, through the item tree: a Repeater's
// items are not QObject children of anything the object tree reaches.
inline QQuickItem* findItem(QQuickItem* under, const QString& objectName)
{
    if (under->objectName() == objectName)
        return under;
    for (QQuickItem* child : under->childItems()) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace velliper::test
