#include "design/TavroModalStack.h"

#include "design/TavroModalScope.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>

namespace velliper {

namespace {

// Whether `item` is painted over its sibling `other`.
bool paintedOverSibling(const QQuickItem* item, const QQuickItem* other)
{
    if (item->z() != other->z())
        return item->z() > other->z();
    const QList<QQuickItem*> siblings = item->parentItem()->childItems();
    return siblings.indexOf(item) > siblings.indexOf(other);
}

// The item and its ancestors, the root first.
QList<const QQuickItem*> lineage(const QQuickItem* item)
{
    QList<const QQuickItem*> chain;
    for (; item; item = item->parentItem())
        chain.prepend(item);
    return chain;
}

// Whether `item` is painted over `other` (both in one window).
bool paintedOver(const QQuickItem* item, const QQuickItem* other)
{
    const QList<const QQuickItem*> mine = lineage(item);
    const QList<const QQuickItem*> theirs = lineage(other);
    qsizetype common = 0;
    while (common < mine.size() && common < theirs.size() && mine[common] == theirs[common])
        ++common;
    if (common == mine.size() || common == theirs.size() || common == 0)
        return mine.size() > theirs.size(); // one holds the other: the inner one is over it
    return paintedOverSibling(mine[common], theirs[common]);
}

bool isEditableField(const QQuickItem* item)
{
    return (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        && !item->property("readOnly").toBool();
}

// What a Tab reaches inside `item`, in Qt Quick's order (depth first, children in order).
void collectTabStops(const QQuickItem* item, QList<QQuickItem*>& stops)
{
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible() || !child->isEnabled())
            continue;
        if (child->activeFocusOnTab())
            stops.append(child);
        collectTabStops(child, stops);
    }
}

QList<QQuickItem*> tabStops(const QQuickItem* item)
{
    QList<QQuickItem*> stops;
    collectTabStops(item, stops);
    return stops;
}

QQuickItem* firstField(const QQuickItem* modal)
{
    const QList<QQuickItem*> stops = tabStops(modal);
    const auto field = std::find_if(stops.begin(), stops.end(), isEditableField);
    return field != stops.end() ? *field : nullptr;
}

// Tells assistive technology that `item` and what shows in it went out of sight (or came back),
// as Qt Quick does for an item it hides.
void announce(QQuickItem* item, bool shown)
{
    if (!item->isVisible())
        return;
    if (QAccessible::queryAccessibleInterface(item)) {
        QAccessibleEvent event(item, shown ? QAccessible::ObjectShow : QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&event);
    }
    for (QQuickItem* child : item->childItems())
        announce(child, shown);
}

} // namespace

TavroModalStack::TavroModalStack(QQuickWindow* window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
    connect(window, &QQuickWindow::activeFocusItemChanged, this, [this] {
        QMetaObject::invokeMethod(this, &TavroModalStack::activeFocusChanged, Qt::QueuedConnection);
    });
    connect(window, &QQuickWindow::afterAnimating, this, &TavroModalStack::frameComing);
}

TavroModalStack* TavroModalStack::of(QQuickWindow* window)
{
    if (auto* stack = window->findChild<TavroModalStack*>(QString(), Qt::FindDirectChildrenOnly))
        return stack;
    return new TavroModalStack(window);
}

bool TavroModalStack::covers(const QQuickItem* item)
{
    QQuickWindow* window = item ? item->window() : nullptr;
    const auto* stack = window
        ? window->findChild<TavroModalStack*>(QString(), Qt::FindDirectChildrenOnly)
        : nullptr;
    return stack && stack->isCovered(item);
}

void TavroModalStack::add(TavroModalScope* modal)
{
    if (!m_modals.contains(modal))
        m_modals.append(modal);
    scheduleUpdate();
}

void TavroModalStack::remove(TavroModalScope* modal)
{
    m_modals.removeAll(modal);
    m_modals.removeAll(nullptr);
    update();
}

void TavroModalStack::scheduleUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_updateScheduled)
                update();
        },
        Qt::QueuedConnection);
}

QList<TavroModalScope*> TavroModalStack::openModals() const
{
    QList<TavroModalScope*> open;
    for (const QPointer<TavroModalScope>& modal : m_modals) {
        if (modal && modal->window() == m_window && modal->isVisible())
            open.append(modal);
    }
    return open;
}

TavroModalScope* TavroModalStack::top() const
{
    TavroModalScope* top = nullptr;
    for (TavroModalScope* modal : openModals()) {
        if (!top || paintedOver(modal, top))
            top = modal;
    }
    return top;
}

bool TavroModalStack::isCovered(const QQuickItem* item) const
{
    if (!item || item->window() != m_window)
        return false;
    for (TavroModalScope* modal : openModals()) {
        // What holds the modal, and what it holds, are not beneath it.
        if (item == modal || modal->isAncestorOf(item) || item->isAncestorOf(modal))
            continue;
        if (paintedOver(modal, item))
            return true;
    }
    return false;
}

void TavroModalStack::update()
{
    m_updateScheduled = false;
    const QList<TavroModalScope*> open = openModals();
    QList<QPointer<QQuickItem>> covered;
    for (TavroModalScope* modal : open) {
        // At each level up to the window's content item, the siblings painted beneath the branch
        // that holds the modal.
        QQuickItem* branch = modal;
        for (QQuickItem* host = modal->parentItem(); host;
             branch = host, host = host->parentItem()) {
            for (QQuickItem* child : host->childItems()) {
                if (child != branch && paintedOverSibling(branch, child)
                    && !covered.contains(child))
                    covered.append(child);
            }
        }
    }
    if (QAccessible::isActive()) {
        for (const QPointer<QQuickItem>& item : std::as_const(covered)) {
            if (!m_covered.contains(item))
                announce(item, false);
        }
        for (const QPointer<QQuickItem>& item : std::as_const(m_covered)) {
            if (item && !covered.contains(item))
                announce(item, true);
        }
    }
    m_covered = covered;

    TavroModalScope* now = top();
    if (now != m_top) {
        m_top = now;
        if (now && !m_open.contains(now)) {
            // Opened again, it starts afresh rather than on the control it last left focused.
            if (QQuickItem* last = now->scopedFocusItem())
                last->setFocus(false);
        }
        if (now)
            focusFirstField(now);
    }
    m_open = {open.begin(), open.end()};
}

void TavroModalStack::focusFirstField(TavroModalScope* modal)
{
    if (QQuickItem* field = firstField(modal))
        field->forceActiveFocus(Qt::OtherFocusReason);
    else
        modal->forceActiveFocus(Qt::OtherFocusReason);
}

void TavroModalStack::moveFocus(TavroModalScope* modal, bool forward)
{
    const QList<QQuickItem*> stops = tabStops(modal);
    if (stops.isEmpty()) {
        modal->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    qsizetype at = -1;
    for (QQuickItem* item = m_window->activeFocusItem(); item && item != modal && at < 0;
         item = item->parentItem())
        at = stops.indexOf(item);
    const qsizetype count = stops.size();
    const qsizetype next
        = at < 0 ? (forward ? 0 : count - 1) : (at + (forward ? 1 : count - 1)) % count;
    stops[next]->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TavroModalStack::topHoldsFocusItself() const
{
    const QQuickItem* focus = m_window->activeFocusItem();
    return m_top && focus
        && (focus == m_top || (focus->isFocusScope() && m_top->isAncestorOf(focus)));
}

void TavroModalStack::activeFocusChanged()
{
    // The focused control went (a Loader changed its content): the focus fell back to the scope
    // around it. Or something beneath took it (a page that focuses a control of its own): keys go
    // to the modal on top.
    if (m_top && (topHoldsFocusItself() || isCovered(m_window->activeFocusItem())))
        focusFirstField(m_top);
}

void TavroModalStack::frameComing()
{
    if (!m_top)
        return;
    // A field that shows while the modal holds the focus itself (the form's next step, once the
    // call that disabled its controls has answered) takes the focus.
    if (topHoldsFocusItself()) {
        if (QQuickItem* field = firstField(m_top))
            field->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    // Qt Quick leaves the focus on a control that went out of sight (a form's step that ended)
    // or was disabled, where a key would still press it.
    QQuickItem* focus = m_window->activeFocusItem();
    if (focus && m_top->isAncestorOf(focus) && (!focus->isVisible() || !focus->isEnabled()))
        focusFirstField(m_top);
}

bool TavroModalStack::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    TavroModalScope* modal = top();
    if (!modal)
        return false;
    if (key->key() == Qt::Key_Escape) {
        Q_EMIT modal->dismissed(); // may delete the modal
        return true;
    }
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (!tab || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    moveFocus(modal, key->key() == Qt::Key_Tab && !key->modifiers().testFlag(Qt::ShiftModifier));
    return true;
}

} // namespace velliper
