#include "ProgramAccessibility.h"

#include <atspi/atspi.h>
#include <functional>
#include <memory>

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
    error = nullptr;
    return true;
}

QString nameOf(AtspiAccessible* element)
{
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(element, &error);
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
    return extents.isEmpty() ? std::nullopt : std::optional(extents);
}

// Depth first below `node`; stops when `visit` says so.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit, int depth = 0)
{
    if (visit(node))
        return true;
    if (depth > 64)
        return false;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(node, &error);
    if (failed(error))
        return false;
    for (gint i = 0; i < count; ++i) {
        const GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &error));
        if (failed(error) || !child)
            continue;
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
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    if (failed(error))
        return nullptr;
    for (gint i = 0; i < count; ++i) {
        GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
        if (failed(error) || !app)
            continue;
        const guint appPid = atspi_accessible_get_process_id(app.get(), &error);
        if (!failed(error) && qint64(appPid) == pid) {
            atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
            return app;
        }
    }
    return nullptr;
}

} // namespace

ProgramAccessibility::ProgramAccessibility(qint64 pid)
    : m_pid(pid)
{ }

std::optional<QRect> ProgramAccessibility::extents(const QString& name)
{
    const GRef<AtspiAccessible> app = application(m_pid);
    std::optional<QRect> found;
    if (app) {
        walk(app.get(), [&](AtspiAccessible* element) {
            if (nameOf(element) != name || !isVisible(element))
                return false;
            found = screenRect(element);
            return found.has_value();
        });
    }
    return found;
}

std::optional<QRect> ProgramAccessibility::windowExtents()
{
    const GRef<AtspiAccessible> app = application(m_pid);
    if (!app)
        return std::nullopt;
    GError* error = nullptr;
    const GRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), 0, &error));
    if (failed(error) || !window)
        return std::nullopt;
    return screenRect(window.get());
}

bool ProgramAccessibility::shows(const QString& name)
{
    const GRef<AtspiAccessible> app = application(m_pid);
    return app && walk(app.get(), [&](AtspiAccessible* element) {
               return nameOf(element) == name && isShown(element);
           });
}

QStringList ProgramAccessibility::shownLabels()
{
    QStringList labels;
    if (const GRef<AtspiAccessible> app = application(m_pid)) {
        walk(app.get(), [&](AtspiAccessible* element) {
            if (const QString name = nameOf(element); !name.isEmpty() && isShown(element))
                labels.append(name);
            return false;
        });
    }
    return labels;
}

} // namespace velliper::test
