/*
 * Replaces Qt's accessible object for the application with one that also lists visible popups. The
 * factory creates it for the application instance alone, and its child methods share one list that
 * is rebuilt on every call. Indexes therefore hold only until a window or popup opens or closes.
 */
#include "app/AccessibleApplication.h"

#include <QAccessibleObject>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

namespace velliper {

namespace {

// Qt's application object, with the open popups after its windows.
class AccessibleApplication final : public QAccessibleApplication
{
public:
    int childCount() const override { return int(children().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return int(children().indexOf(const_cast<QAccessibleInterface*>(child)));
    }
    // value() gives a null pointer for an index outside the list.
    QAccessibleInterface* child(int index) const override { return children().value(index); }

private:
    QList<QAccessibleInterface*> children() const
    {
        QList<QAccessibleInterface*> all;
        for (int i = 0; i < QAccessibleApplication::childCount(); ++i)
            if (QAccessibleInterface* window = QAccessibleApplication::child(i))
                all.append(window);
        // Popups follow the windows: with two windows and one open menu, the menu is child 2.
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() != Qt::Popup || !window->isVisible())
                continue;
            if (QAccessibleInterface* popup = window->accessibleRoot(); popup && popup->object())
                all.append(popup);
        }
        return all;
    }
};

QAccessibleInterface* makeApplication(const QString&, QObject* object)
{
    // Null for other objects leaves them to the remaining factories and Qt's own.
    return object && object == QCoreApplication::instance() ? new AccessibleApplication : nullptr;
}

} // namespace

void installAccessibleApplication()
{
    QAccessible::installFactory(&makeApplication);
}

} // namespace velliper
