#include "design/QuickItemAccessibility.h"

#include "design/TavroModalStack.h"

#include <QAccessible>
#include <QQuickItem>

namespace velliper {

namespace {

// Qt Quick's interface of an item, with its state corrected. Qt keeps that interface in its cache
// beside this one, under the same object, and deletes both with it (the newer entry is the one it
// gives out), so this one only borrows it.
class QuickItemInterface final : public QAccessibleInterface
{
public:
    explicit QuickItemInterface(QAccessibleInterface* quick)
        : m_quick(quick)
    { }

    bool isValid() const override { return m_quick->isValid(); }
    QObject* object() const override { return m_quick->object(); }
    QWindow* window() const override { return m_quick->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        return m_quick->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return m_quick->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return m_quick->childAt(x, y); }
    QAccessibleInterface* parent() const override { return m_quick->parent(); }
    QAccessibleInterface* child(int index) const override { return m_quick->child(index); }
    int childCount() const override { return m_quick->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return m_quick->indexOfChild(child);
    }
    QString text(QAccessible::Text kind) const override { return m_quick->text(kind); }
    void setText(QAccessible::Text kind, const QString& text) override
    {
        m_quick->setText(kind, text);
    }
    QRect rect() const override { return m_quick->rect(); }
    QAccessible::Role role() const override { return m_quick->role(); }
    QAccessible::State state() const override
    {
        QAccessible::State state = m_quick->state();
        const auto* item = qobject_cast<const QQuickItem*>(object());
        if (item && !item->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        if (item && TavroModalStack::covers(item)) {
            state.invisible = true;
            state.focusable = false;
        }
        return state;
    }
    QColor foregroundColor() const override { return m_quick->foregroundColor(); }
    QColor backgroundColor() const override { return m_quick->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return m_quick->interface_cast(type);
    }

private:
    QAccessibleInterface* m_quick;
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
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
    return new QuickItemInterface(quick);
}

} // namespace

void installQuickItemAccessibility()
{
    QAccessible::installFactory(&makeInterface);
}

} // namespace velliper
