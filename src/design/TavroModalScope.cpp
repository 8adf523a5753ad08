/*
 * Keeps a modal item listed in the TavroModalStack of the window that holds it, and accepts
 * pointer events so that they stop here. Joining waits for componentComplete(); afterwards a scene
 * change moves it between stacks, and a visibility or parent change makes the stack recompute.
 * Keys and focus are the stack's work.
 */
#include "design/TavroModalScope.h"

#include "design/TavroModalStack.h"

#include <QMouseEvent>
#include <QQuickWindow>

namespace velliper {

TavroModalScope::TavroModalScope(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemIsFocusScope);
    // Items take no mouse buttons, touch or hover by default, so the matching handlers below
    // depend on these calls.
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptTouchEvents(true);
    setAcceptHoverEvents(true);
}

TavroModalScope::~TavroModalScope()
{
    if (m_stack)
        m_stack->remove(this);
}

void TavroModalScope::componentComplete()
{
    QQuickItem::componentComplete();
    joinWindow(window());
}

void TavroModalScope::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    switch (change) {
    case ItemSceneChange:
        if (isComponentComplete())
            joinWindow(value.window);
        break;
    case ItemVisibleHasChanged:
    case ItemParentHasChanged:
        if (m_stack && isComponentComplete())
            m_stack->update();
        break;
    default:
        break;
    }
}

void TavroModalScope::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void TavroModalScope::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void TavroModalScope::touchEvent(QTouchEvent* event)
{
    event->accept();
}

void TavroModalScope::hoverEnterEvent(QHoverEvent* event)
{
    event->accept();
}

void TavroModalScope::hoverMoveEvent(QHoverEvent* event)
{
    event->accept();
}

void TavroModalScope::joinWindow(QQuickWindow* window)
{
    // Without a window the stack is null, so the modal only leaves its old one.
    TavroModalStack* stack = window ? TavroModalStack::of(window) : nullptr;
    if (stack == m_stack) {
        if (stack)
            stack->scheduleUpdate();
        return;
    }
    if (m_stack)
        m_stack->remove(this);
    m_stack = stack;
    if (m_stack)
        m_stack->add(this);
}

} // namespace velliper
