#include "design/TavroModalStack.h"

#include "design/TavroModalScope.h"
#include "foundation/Logging.h"

#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScopedValueRollback>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr auto kStandInName = "tavroModalStandIn";
constexpr auto kStandInComponentName = "tavroModalStandInComponent";

bool isStandIn(const QQuickItem* item)
{
    return item->objectName() == QLatin1StringView(kStandInName);
}

// The item a modal covers part of, and its child that holds the modal. A Loader only holds its
// item in place.
std::pair<QQuickItem*, QQuickItem*> hostOf(QQuickItem* modal)
{
    QQuickItem* branch = modal;
    QQuickItem* host = modal->parentItem();
    while (host && host->inherits("QQuickLoader")) {
        branch = host;
        host = host->parentItem();
    }
    return {host, branch};
}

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
    m_openWhenCovered.remove(modal);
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

bool TavroModalStack::isCovered(const QQuickItem* item) const
{
    for (; item; item = item->parentItem()) {
        if (m_covered.contains(const_cast<QQuickItem*>(item)))
            return true;
    }
    return false;
}

QList<TavroModalScope*> TavroModalStack::openModals() const
{
    QList<TavroModalScope*> open;
    for (const QPointer<TavroModalScope>& modal : m_modals) {
        if (!modal || modal->window() != m_window)
            continue;
        // Hidden by a cover, a modal is as it was when the cover came.
        if (isCovered(modal) ? m_openWhenCovered.value(modal) : modal->isVisible())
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

QList<QQuickItem*> TavroModalStack::beneath(TavroModalScope* modal) const
{
    const auto [host, branch] = hostOf(modal);
    QList<QQuickItem*> items;
    if (!host)
        return items;
    for (QQuickItem* child : host->childItems()) {
        if (child == branch || isStandIn(child) || !paintedOverSibling(branch, child))
            continue;
        if (!child->isVisible() && !m_covered.contains(child))
            continue;
        // Nothing to hide, nothing to draw.
        if (child->childItems().isEmpty() && !child->flags().testFlag(QQuickItem::ItemHasContents))
            continue;
        items.append(child);
    }
    return items;
}

void TavroModalStack::update()
{
    m_updateScheduled = false;
    // Covering hides modals too: their visibility changes come back here.
    if (m_updating) {
        m_updateAgain = true;
        return;
    }
    const QScopedValueRollback updating(m_updating, true);
    m_updateAgain = true;
    // Uncovering an item shows what lies in it, which a modal may have to cover in turn.
    for (int pass = 0; pass < 4 && m_updateAgain; ++pass) {
        m_updateAgain = false;
        QSet<QQuickItem*> wanted;
        QHash<QQuickItem*, QQmlEngine*> engines;
        for (TavroModalScope* modal : openModals()) {
            for (QQuickItem* item : beneath(modal)) {
                wanted.insert(item);
                engines.insert(item, qmlEngine(modal));
            }
        }
        bool changed = false;
        for (QQuickItem* item : m_covered.keys()) {
            if (!wanted.contains(item)) {
                uncover(item);
                changed = true;
            }
        }
        // Inner items first: an item is covered while it shows, so that its own visibility is
        // what comes back. One that an outer cover hid is covered once that cover goes.
        QList<QQuickItem*> toCover;
        for (QQuickItem* item : std::as_const(wanted)) {
            if (!m_covered.contains(item))
                toCover.append(item);
        }
        std::sort(toCover.begin(), toCover.end(), [](QQuickItem* a, QQuickItem* b) {
            return lineage(a).size() > lineage(b).size();
        });
        for (QQuickItem* item : std::as_const(toCover)) {
            if (item->isVisible()) {
                cover(item, engines.value(item));
                changed = true;
            }
        }
        m_updateAgain = m_updateAgain || changed;
    }
    TavroModalScope* now = top();
    const QList<TavroModalScope*> open = openModals();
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

void TavroModalStack::cover(QQuickItem* item, QQmlEngine* engine)
{
    if (!engine)
        return;
    auto* component = engine->findChild<QQmlComponent*>(QLatin1StringView(kStandInComponentName),
                                                        Qt::FindDirectChildrenOnly);
    if (!component) {
        component
            = new QQmlComponent(engine, QUrl(u"qrc:/qt/qml/Tavro/TavroModalStandIn.qml"_s), engine);
        component->setObjectName(QLatin1StringView(kStandInComponentName));
    }
    // The stand-in's Binding hides the item as it is made: the modals in it are read before.
    for (const QPointer<TavroModalScope>& modal : std::as_const(m_modals)) {
        if (modal && (modal == item || item->isAncestorOf(modal))
            && !m_openWhenCovered.contains(modal))
            m_openWhenCovered.insert(modal, modal->isVisible());
    }
    QObject* made = component->createWithInitialProperties(
        {{u"covered"_s, QVariant::fromValue(item)}}, engine->rootContext());
    auto* standIn = qobject_cast<QQuickItem*>(made);
    if (!standIn) {
        qCWarning(lcDesign()) << "TavroModal: cannot draw what it covers:"
                              << component->errorString();
        delete made;
        uncover(item);
        return;
    }
    QQmlEngine::setObjectOwnership(standIn, QQmlEngine::CppOwnership);
    standIn->setParent(item->parentItem());
    standIn->setParentItem(item->parentItem());
    standIn->stackAfter(item);
    m_covered.insert(item, standIn);
    connect(item, &QObject::destroyed, this, [this, item] {
        delete m_covered.take(item).data();
        scheduleUpdate();
    });
}

void TavroModalStack::uncover(QQuickItem* item)
{
    disconnect(item, &QObject::destroyed, this, nullptr);
    if (QQuickItem* standIn = m_covered.take(item)) {
        // The Binding lets go of the item's visibility before the picture of it goes.
        standIn->setProperty("covering", false);
        standIn->setVisible(false);
        standIn->deleteLater();
    }
    for (auto it = m_openWhenCovered.begin(); it != m_openWhenCovered.end();) {
        if (!it.key() || !isCovered(it.key()))
            it = m_openWhenCovered.erase(it);
        else
            ++it;
    }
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
    return m_top && focus && (focus == m_top || (focus->isFocusScope() && m_top->isAncestorOf(focus)));
}

void TavroModalStack::activeFocusChanged()
{
    // The focused control went (a step of a form hid it, a Loader changed its content, a call
    // under way disabled it): the focus fell back to the scope around it.
    if (topHoldsFocusItself())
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
