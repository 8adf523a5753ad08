#include "design/QuickItemAccessibility.h"

#include "design/TavroModalStack.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>

namespace velliper {

namespace {

// Qt Quick's interface of an item, with its state corrected. Qt keeps that interface in its cache
// beside this one, under the same object, and may delete it first: as the application object goes
// it deletes every interface it still keeps, in no set order (asking each for its object), and
// anyone may delete one by its id. So this one asks the cache for it on every call, by the id it
// was given, and reads as invalid once it has gone; the object it answers from its own pointer.
class QuickItemInterface final : public QAccessibleInterface
{
public:
    QuickItemInterface(QQuickItem* item, QAccessibleInterface* quick)
        : m_item(item)
        , m_quick(quick)
        , m_quickId(QAccessible::uniqueId(quick))
    { }

    bool isValid() const override
    {
        QAccessibleInterface* q = quick();
        return q && q->isValid();
    }
    QObject* object() const override { return m_item; }
    QWindow* window() const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->window() : nullptr;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->relations(match)
                 : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>();
    }
    QAccessibleInterface* focusChild() const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->focusChild() : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->childAt(x, y) : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->parent() : nullptr;
    }
    QAccessibleInterface* child(int index) const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->child(index) : nullptr;
    }
    int childCount() const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->childCount() : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->indexOfChild(child) : -1;
    }
    QString text(QAccessible::Text kind) const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->text(kind) : QString();
    }
    void setText(QAccessible::Text kind, const QString& text) override
    {
        if (QAccessibleInterface* q = quick())
            q->setText(kind, text);
    }
    QRect rect() const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->rect() : QRect();
    }
    QAccessible::Role role() const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->role() : QAccessible::NoRole;
    }
    QAccessible::State state() const override
    {
        QAccessibleInterface* q = quick();
        if (!q) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        QAccessible::State state = q->state();
        if (!m_item->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        if (TavroModalStack::covers(m_item)) {
            state.invisible = true;
            state.focusable = false;
        }
        return state;
    }
    QColor foregroundColor() const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->foregroundColor() : QColor();
    }
    QColor backgroundColor() const override
    {
        QAccessibleInterface* q = quick();
        return q ? q->backgroundColor() : QColor();
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        QAccessibleInterface* q = quick();
        return q ? q->interface_cast(type) : nullptr;
    }

private:
    // Qt Quick's interface while the cache still keeps it for the item, else null. The id and the
    // address alone could both have been given out again: the object tells.
    QAccessibleInterface* quick() const
    {
        if (!m_item)
            return nullptr;
        QAccessibleInterface* kept = QAccessible::accessibleInterface(m_quickId);
        return kept == m_quick && kept->object() == m_item ? kept : nullptr;
    }

    QPointer<QQuickItem> m_item;
    QAccessibleInterface* m_quick; // compared only, never followed: it may be gone
    QAccessible::Id m_quickId;
};

// Tells assistive technology of a change of an item's `enabled`, which Qt Quick does not. One
// connection per item, however often Qt asks the factory about it (again once the item's class
// has changed, or after its interface was deleted). Lives for the process.
class EnabledAnnouncer final : public QObject
{
public:
    static EnabledAnnouncer& shared()
    {
        static auto* announcer = new EnabledAnnouncer;
        return *announcer;
    }

    void watch(QQuickItem* item)
    {
        connect(item, &QQuickItem::enabledChanged, this, &EnabledAnnouncer::enabledChanged,
                Qt::UniqueConnection);
    }

private:
    void enabledChanged()
    {
        auto* item = qobject_cast<QQuickItem*>(sender());
        if (!item)
            return;
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    }
};

bool g_askingQtQuick = false;

// Asked for each class of an object from its own up, and before Qt Quick's own factory (which
// answers at the class QQuickItem): this one answers at the object's own class.
QAccessibleInterface* makeInterface(const QString& className, QObject* object)
{
    if (g_askingQtQuick || !object || !object->isQuickItemType()
        || className != QLatin1StringView(object->metaObject()->className()))
        return nullptr;
    g_askingQtQuick = true;
    QAccessibleInterface* quick = QAccessible::queryAccessibleInterface(object);
    g_askingQtQuick = false;
    if (!quick)
        return nullptr;
    auto* item = static_cast<QQuickItem*>(object);
    EnabledAnnouncer::shared().watch(item);
    return new QuickItemInterface(item, quick);
}

} // namespace

void installQuickItemAccessibility()
{
    QAccessible::installFactory(&makeInterface);
}

} // namespace velliper
