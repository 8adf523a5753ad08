/*
 * Finds a running program's controls through the accessibility bus and records what the bus
 * announces as newly showing. Each query starts from the process id, finds the application's node
 * and then its main window, and walks that window's tree depth first with a visitor that tests
 * names and states. Nodes are fetched anew for each query and released when it ends, so no element
 * is kept between calls. Announcements take the other direction: a registered listener appends to
 * a list as events arrive, and the list is filtered by process when asked. Clicking joins the
 * queries to simulated X11 input.
 */
#include "ProgramAccessibility.h"

#include "support/TestEnvironment.h"
#include "support/X11TestInput.h"

#include <atspi/atspi.h>
#include <functional>
#include <memory>
#include <vector>

namespace velliper::test {

namespace {

struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template<typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes (and clears) the error of one call: whether there was one.
bool failed(GError*& error)
{
    if (!error)
        return false;
    g_error_free(error);
    // GLib expects a null error location at the start of a call, so resetting it lets the child
    // loop pass the same variable again and again.
    error = nullptr;
    return true;
}

QString nameOf(AtspiAccessible* element)
{
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(element, &error);
    // failed() comes first so that an error is freed in any case. A name that cannot be read
    // becomes an empty string, the same as an element without a name.
    QString text = failed(error) || !name ? QString() : QString::fromUtf8(name);
    g_free(name);
    return text;
}

bool hasState(AtspiAccessible* element, AtspiStateType state)
{
    const GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element));
    return states && atspi_state_set_contains(states.get(), state);
}

bool isVisible(AtspiAccessible* element)
{
    return hasState(element, ATSPI_STATE_VISIBLE);
}

bool isShown(AtspiAccessible* element)
{
    return isVisible(element) && hasState(element, ATSPI_STATE_SHOWING);
}

std::optional<QRect> screenRect(AtspiAccessible* element)
{
    const GRef<AtspiComponent> component(atspi_accessible_get_component_iface(element));
    if (!component)
        return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    if (failed(error) || !rect)
        return std::nullopt;
    const QRect extents(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    // An element without area gives no rectangle, so callers never get a place that cannot be
    // clicked.
    return extents.isEmpty() ? std::nullopt : std::optional(extents);
}

// The children in the application's order; those that cannot be read are left out.
std::vector<GRef<AtspiAccessible>> childrenOf(AtspiAccessible* node)
{
    std::vector<GRef<AtspiAccessible>> children;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(node, &error);
    if (failed(error))
        return children;
    for (gint i = 0; i < count; ++i) {
        GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &error));
        // The tree may change between the count and this read, so a child can be gone by now. It
        // is skipped, and its error is cleared before the next index is read.
        if (!failed(error) && child)
            children.push_back(std::move(child));
    }
    return children;
}

// Depth first below `node`; stops when `visit` says so.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit, int depth = 0)
{
    // The node itself is visited before its children, so a window's own name can match as well.
    if (visit(node))
        return true;
    // Bounds the recursion. Elements at depth 65 are still visited, but their children are not.
    if (depth > 64)
        return false;
    for (const auto& child : childrenOf(node)) {
        if (walk(child.get(), visit, depth + 1))
            return true;
    }
    return false;
}

// The program's node on the bus; null while it is not there.
GRef<AtspiAccessible> application(qint64 pid)
{
    atspi_init();
    const GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return nullptr;
    // The program's tree changes as pages come and go: read it afresh every time.
    atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_NONE);
    for (auto& app : childrenOf(desktop.get())) {
        GError* error = nullptr;
        const guint appPid = atspi_accessible_get_process_id(app.get(), &error);
        if (!failed(error) && qint64(appPid) == pid) {
            atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
            // `app` is a reference into the vector, and a unique_ptr cannot be copied, so it has
            // to be moved out explicitly.
            return std::move(app);
        }
    }
    return nullptr;
}

// The program's main window on the bus; null while it is not there. The floating panel is a
// window of the program too, and much lower.
GRef<AtspiAccessible> mainWindow(qint64 pid)
{
    const GRef<AtspiAccessible> app = application(pid);
    if (!app)
        return nullptr;
    for (auto& window : childrenOf(app.get())) {
        if (!isShown(window.get()))
            continue;
        // Height tells the main window from the panel: 300 pixels pass, 299 do not. A main window
        // lower than that would count as absent, and every query would come back empty.
        if (const auto frame = screenRect(window.get()); frame && frame->height() >= 300)
            return std::move(window);
    }
    return nullptr;
}

// The first element of the main window labelled `name` that passes `wanted`; its rectangle.
std::optional<QRect> findInMainWindow(qint64 pid, const QString& name,
                                      bool (*wanted)(AtspiAccessible*))
{
    const GRef<AtspiAccessible> window = mainWindow(pid);
    std::optional<QRect> found;
    if (window) {
        walk(window.get(), [&](AtspiAccessible* element) {
            if (nameOf(element) != name || !wanted(element))
                return false;
            // A match without a usable rectangle leaves `found` empty and the walk goes on, so a
            // later element of the same name can still be returned.
            found = screenRect(element);
            return found.has_value();
        });
    }
    return found;
}

} // namespace

ProgramAccessibility::ProgramAccessibility(qint64 pid)
    : m_pid(pid)
{ }

std::optional<QRect> ProgramAccessibility::extents(const QString& name)
{
    // Visible is enough here, since clickLabelled() needs the place of a control that is scrolled
    // out to know which way to turn the wheel.
    return findInMainWindow(m_pid, name, isVisible);
}

std::optional<QRect> ProgramAccessibility::showingExtents(const QString& name)
{
    return findInMainWindow(m_pid, name, isShown);
}

std::optional<QRect> ProgramAccessibility::windowExtents()
{
    const GRef<AtspiAccessible> window = mainWindow(m_pid);
    return window ? screenRect(window.get()) : std::nullopt;
}

bool ProgramAccessibility::shows(const QString& name)
{
    return showingExtents(name).has_value();
}

std::optional<bool> ProgramAccessibility::checked(const QString& name)
{
    std::optional<bool> found;
    if (const GRef<AtspiAccessible> window = mainWindow(m_pid)) {
        walk(window.get(), [&](AtspiAccessible* element) {
            if (nameOf(element) != name || !isVisible(element))
                return false;
            // Unlike the rectangle search, the first match settles the answer: false means found
            // but unchecked, and an empty result means no such element.
            found = hasState(element, ATSPI_STATE_CHECKED);
            return true;
        });
    }
    return found;
}

QStringList ProgramAccessibility::shownLabels()
{
    QStringList labels;
    if (const GRef<AtspiAccessible> window = mainWindow(m_pid)) {
        walk(window.get(), [&](AtspiAccessible* element) {
            if (const QString name = nameOf(element); !name.isEmpty() && isShown(element))
                labels.append(name);
            // Never stops the walk, so the labels of the whole window are gathered in tree order,
            // duplicates included.
            return false;
        });
    }
    return labels;
}

// The library gets the owner's bare address, so the owner must stay in place while registered, and
// it can be neither copied nor assigned. Deregistering happens in the destructor's body, before
// the `listener` member drops its reference.
struct ShowingAnnouncements::Listener
{
    explicit Listener(ShowingAnnouncements& owner)
        : listener(atspi_event_listener_new(&Listener::received, &owner, nullptr))
    { }
    ~Listener() { atspi_event_listener_deregister(listener.get(), kEvent, nullptr); }

    // As a reader does, the object is read when the event comes, not later.
    static void received(AtspiEvent* event, void* owner)
    {
        GError* error = nullptr;
        // A detail of 0 means that the object stopped showing. Such events get process id 0 and
        // are passed over below.
        const guint pid = event->source && event->detail1
            ? atspi_accessible_get_process_id(event->source, &error)
            : 0;
        if (!failed(error) && pid != 0) {
            gchar* role = atspi_accessible_get_role_name(event->source, &error);
            if (!failed(error))
                static_cast<ShowingAnnouncements*>(owner)->m_heard.append(
                    {qint64(pid), {QString::fromUtf8(role), nameOf(event->source)}});
            g_free(role);
        }
        // The callback owns the event and frees it on every path, but only after the role and name
        // have been read from its source.
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    static constexpr const char* kEvent = "object:state-changed:showing";
    GRef<AtspiEventListener> listener;
};

ShowingAnnouncements::ShowingAnnouncements()
{
    atspi_init();
    auto listener = std::make_unique<Listener>(*this);
    GError* error = nullptr;
    // The listener is kept only if registration succeeds, which is what isListening() reports.
    if (atspi_event_listener_register(listener->listener.get(), Listener::kEvent, &error))
        m_listener = std::move(listener);
    g_clear_error(&error);
}

// Members go in reverse order of declaration: the listener is deregistered first, while the list
// it appends to still exists.
ShowingAnnouncements::~ShowingAnnouncements() = default;

QList<ShowingAnnouncements::Announcement> ShowingAnnouncements::of(qint64 pid) const
{
    QList<Announcement> announcements;
    for (const Heard& heard : m_heard) {
        if (heard.pid == pid)
            announcements.append(heard.announcement);
    }
    return announcements;
}

bool clickLabelled(ProgramAccessibility& controls, X11TestInput& x11, const QString& name)
{
    return test::waitUntil(
        [&] {
            // Both rectangles are read again on every attempt, because scrolling or a page change
            // moves the control.
            const auto control = controls.extents(name);
            const auto window = controls.windowExtents();
            if (!control || !window)
                return false;
            const QRect visible = control->intersected(*window);
            // Asks for 8 visible pixels, or the full height of a lower control. With 5 of 40
            // pixels inside the window it scrolls on; a control 6 pixels high must be inside
            // entirely. One wholly outside gives an empty intersection of height 0 and scrolls
            // too.
            if (visible.height() < std::min(control->height(), 8)) {
                x11.scroll(window->center(), control->center().y() > window->center().y() ? 3 : -3);
                return false;
            }
            // The centre of the visible part is used because the control's own centre may lie
            // outside the window.
            x11.click(visible.center());
            return true;
        },
        20000);
}

} // namespace velliper::test
