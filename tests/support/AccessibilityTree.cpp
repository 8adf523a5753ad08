/*
 * Reads the accessibility tree of another process through libatspi and copies it into plain
 * AccessibleNode values that tests can search. The lookups go through topLevel, which walks from
 * the desktop through the applications of the given pid to a showing top-level object; readNode
 * then copies that object and its descendants against a shared budget. controlOnScreen searches
 * the live objects instead and copies no tree. References from the library sit in unique_ptrs that
 * unref them, while the returned nodes own their data and outlive those references.
 */
#include "support/AccessibilityTree.h"

#include <atspi/atspi.h>
#include <deque>
#include <functional>
#include <memory>

namespace velliper::test {

namespace {

// Gives back the one reference a unique_ptr owns; the same deleter serves accessibles, state sets
// and the component and text interfaces.
struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
using AccessibleObject = std::unique_ptr<AtspiAccessible, GObjectUnref>;

// A string libatspi hands over, taken as text and freed.
QString taken(gchar* text)
{
    // A null `text` becomes a null QString, and g_free accepts null too, so callers pass results
    // on unchecked.
    const QString value = QString::fromUtf8(text);
    g_free(text);
    return value;
}

QString accessibleName(AtspiAccessible* object)
{
    GError* error = nullptr;
    const QString name = taken(atspi_accessible_get_name(object, &error));
    g_clear_error(&error);
    return name;
}

QString accessibleDescription(AtspiAccessible* object)
{
    GError* error = nullptr;
    const QString description = taken(atspi_accessible_get_description(object, &error));
    g_clear_error(&error);
    return description;
}

QString roleName(AtspiAccessible* object)
{
    GError* error = nullptr;
    const QString role = taken(atspi_accessible_get_role_name(object, &error));
    g_clear_error(&error);
    return role;
}

// Each returned child owns its reference. A child that comes back null is left out, so a position
// in the result may differ from the index in the parent; a count of zero or less gives an empty
// list.
std::vector<AccessibleObject> accessibleChildren(AtspiAccessible* object)
{
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(object, &error);
    g_clear_error(&error);
    std::vector<AccessibleObject> children;
    for (int i = 0; i < count; ++i) {
        AccessibleObject child(atspi_accessible_get_child_at_index(object, i, &error));
        // GLib wants the error pointer null before a call that may set it, so it is cleared in
        // each round.
        g_clear_error(&error);
        if (child)
            children.push_back(std::move(child));
    }
    return children;
}

// None unless the object has the SHOWING state, offers the Component interface and reports a
// non-empty area. readNode and topLevel both use this as their test for showing.
std::optional<QRect> showingExtents(AtspiAccessible* object)
{
    std::unique_ptr<AtspiStateSet, GObjectUnref> states(atspi_accessible_get_state_set(object));
    if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
        return std::nullopt;
    std::unique_ptr<AtspiComponent, GObjectUnref> component(
        atspi_accessible_get_component_iface(object));
    if (!component)
        return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    g_clear_error(&error);
    if (!rect)
        return std::nullopt;
    const QRect extents(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    // A QRect is empty when its width or height is zero or less: 0 by 20 gives none, 1 by 1 is
    // kept.
    return extents.isEmpty() ? std::nullopt : std::optional(extents);
}

// The whole text of an object with the Text interface.
std::optional<QString> textOf(AtspiAccessible* object)
{
    std::unique_ptr<AtspiText, GObjectUnref> text(atspi_accessible_get_text_iface(object));
    if (!text)
        return std::nullopt;
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text.get(), &error);
    g_clear_error(&error);
    const QString content = taken(atspi_text_get_text(text.get(), 0, count, &error));
    g_clear_error(&error);
    return content;
}

// Copies `object` first, then its children in order. The whole recursion counts down one `budget`:
// with 2, the root leaves 1 and its first child leaves 0, so that child's children and the root's
// second child are skipped. The root itself is copied whatever the budget.
AccessibleNode readNode(AtspiAccessible* object, int& budget)
{
    // The client library keeps states and extents it read before; forget them so that a step
    // shown since reads as showing.
    atspi_accessible_clear_cache(object);
    AccessibleNode node;
    node.role = roleName(object);
    node.name = accessibleName(object);
    node.description = accessibleDescription(object);
    node.text = textOf(object);
    const std::unique_ptr<AtspiStateSet, GObjectUnref> states(
        atspi_accessible_get_state_set(object));
    // Without a state set every flag reads false.
    const auto has = [&](AtspiStateType state) {
        return states && atspi_state_set_contains(states.get(), state);
    };
    node.editable = has(ATSPI_STATE_EDITABLE);
    node.focused = has(ATSPI_STATE_FOCUSED);
    node.enabled = has(ATSPI_STATE_ENABLED) && has(ATSPI_STATE_SENSITIVE);
    node.focusable = has(ATSPI_STATE_FOCUSABLE);
    node.extents = showingExtents(object);
    // Derived from the extents so that the two fields agree: an object in the SHOWING state with
    // an empty area counts as not showing.
    node.showing = node.extents.has_value();
    --budget;
    for (AccessibleObject& child : accessibleChildren(object)) {
        if (budget <= 0)
            break;
        node.children.append(readNode(child.get(), budget));
    }
    return node;
}

// The first showing top-level object of process `pid` that `wanted` holds for.
AccessibleObject
topLevel(qint64 pid,
         const std::function<bool(AtspiAccessible* top, const std::optional<QRect>& frame)>& wanted)
{
    // Repeated calls are harmless, so each lookup can start here without knowing whether another
    // ran before.
    atspi_init();
    AccessibleObject desktop(atspi_get_desktop(0));
    for (AccessibleObject& application : accessibleChildren(desktop.get())) {
        GError* error = nullptr;
        const guint owner = atspi_accessible_get_process_id(application.get(), &error);
        g_clear_error(&error);
        if (error || qint64(owner) != pid)
            continue;
        atspi_accessible_clear_cache(application.get());
        for (AccessibleObject& top : accessibleChildren(application.get())) {
            // `wanted` is called only with a frame present, which is why the predicates below
            // dereference it unchecked.
            if (const auto frame = showingExtents(top.get()); frame && wanted(top.get(), frame))
                return std::move(top);
        }
    }
    return nullptr;
}

// The showing top-level window titled `window` of process `pid`.
AccessibleObject topLevelWindow(qint64 pid, const QString& window, int minimumHeight)
{
    // The bound is inclusive: with 300, a window 300 high matches and one of 299 is passed over.
    return topLevel(pid, [&](AtspiAccessible* top, const std::optional<QRect>& frame) {
        return accessibleName(top) == window && frame->height() >= minimumHeight;
    });
}

// Adds a node before its descendants and keeps siblings in order. The pointers lead into the tree
// under `node`, so they hold only while that tree lives and its child lists stay unchanged.
void collect(const AccessibleNode& node, const std::function<bool(const AccessibleNode&)>& match,
             QList<const AccessibleNode*>& found)
{
    if (match(node))
        found.append(&node);
    for (const AccessibleNode& child : node.children)
        collect(child, match, found);
}

} // namespace

QList<const AccessibleNode*>
AccessibleNode::findAll(const std::function<bool(const AccessibleNode&)>& match) const
{
    QList<const AccessibleNode*> found;
    collect(*this, match, found);
    return found;
}

const AccessibleNode*
AccessibleNode::find(const std::function<bool(const AccessibleNode&)>& match) const
{
    // Takes the first of all matches, so an ancestor wins over its descendants.
    const auto found = findAll(match);
    return found.isEmpty() ? nullptr : found.first();
}

std::optional<AccessibleNode> accessibleWindow(qint64 pid, const QString& window, int minimumHeight,
                                               int maxNodes)
{
    AccessibleObject top = topLevelWindow(pid, window, minimumHeight);
    if (!top)
        return std::nullopt;
    int budget = maxNodes;
    return readNode(top.get(), budget);
}

std::optional<AccessibleNode> accessibleTopLevel(qint64 pid, const QString& role, int maxNodes)
{
    AccessibleObject top = topLevel(
        pid, [&](AtspiAccessible* object, const auto&) { return roleName(object) == role; });
    if (!top)
        return std::nullopt;
    int budget = maxNodes;
    return readNode(top.get(), budget);
}

std::optional<AccessibleNode> accessiblePanel(qint64 pid, int maximumHeight, int maxNodes)
{
    AccessibleObject top = topLevel(pid, [&](AtspiAccessible*, const std::optional<QRect>& frame) {
        // Strictly lower: with 200, a height of 199 matches and 200 does not. Neither title nor
        // role is looked at.
        return frame->height() < maximumHeight;
    });
    if (!top)
        return std::nullopt;
    int budget = maxNodes;
    return readNode(top.get(), budget);
}

std::optional<QRect> controlOnScreen(qint64 pid, const QString& window, const QString& control)
{
    // The same minimum as accessibleWindow's default, so both pass over low panels that share the
    // title.
    AccessibleObject top = topLevelWindow(pid, window, 300);
    if (!top)
        return std::nullopt;
    // Breadth first: the control nearest the window's top wins.
    std::deque<AccessibleObject> queue;
    queue.push_back(std::move(top));
    // The cap bounds the search in a very large tree; reaching it gives none, as if the control
    // were absent.
    for (int visited = 0; !queue.empty() && visited < 5000; ++visited) {
        AccessibleObject node = std::move(queue.front());
        queue.pop_front();
        // A match that is not showing does not end the search: its children are queued like those
        // of other nodes.
        if (accessibleName(node.get()) == control)
            if (const auto extents = showingExtents(node.get()))
                return extents;
        for (AccessibleObject& child : accessibleChildren(node.get()))
            queue.push_back(std::move(child));
    }
    return std::nullopt;
}

} // namespace velliper::test
