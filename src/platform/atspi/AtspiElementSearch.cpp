#include "platform/atspi/AtspiElementSearch.h"

#include "platform/atspi/AtspiElementQueries.h"

#include <algorithm>
#include <deque>

namespace velliper::atspi {

namespace {

constexpr int kMaxApplications = 64;
constexpr int kMaxWindowsPerApplication = 32;
// The search for the focused element when no focus event has named it yet.
constexpr int kFocusSearchDepth = 16;
constexpr int kFocusSearchNodes = 400;

} // namespace

GObjectPtr<AtspiAccessible> findFocusedBelow(AtspiAccessible* root)
{
    std::deque<std::pair<GObjectPtr<AtspiAccessible>, int>> queue;
    for (auto& child : childObjects(root, kMaxChildren))
        queue.emplace_back(std::move(child), 1);
    int visited = 0;
    while (!queue.empty() && visited < kFocusSearchNodes) {
        auto [object, depth] = std::move(queue.front());
        queue.pop_front();
        ++visited;
        if (hasState(statesOf(object.get()).get(), ATSPI_STATE_FOCUSED))
            return std::move(object);
        if (depth < kFocusSearchDepth) {
            for (auto& child : childObjects(object.get(), kMaxChildren))
                queue.emplace_back(std::move(child), depth + 1);
        }
    }
    return nullptr;
}

GObjectPtr<AtspiAccessible> findActiveWindow()
{
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return nullptr;
    GError* error = nullptr;
    const int applications = atspi_accessible_get_child_count(desktop.get(), &error);
    if (error) {
        g_error_free(error);
        return nullptr;
    }
    for (int i = 0; i < std::min(applications, kMaxApplications); ++i) {
        GObjectPtr<AtspiAccessible> application(
            atspi_accessible_get_child_at_index(desktop.get(), i, &error));
        g_clear_error(&error);
        if (!application || connection().isBlocked(application.get()))
            continue;
        for (auto& window : childObjects(application.get(), kMaxWindowsPerApplication)) {
            if (hasState(statesOf(window.get()).get(), ATSPI_STATE_ACTIVE))
                return std::move(window);
        }
    }
    return nullptr;
}

FocusedObject findFocused()
{
    if (AtspiAccessible* focused = connection().lastFocused(); !connection().isBlocked(focused)) {
        GObjectPtr<AtspiStateSet> states = statesOf(focused);
        if (hasState(states.get(), ATSPI_STATE_FOCUSED))
            return {
                GObjectPtr<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(focused))),
                std::move(states)};
    }
    // No event named it (yet): look in the active window.
    const auto window = findActiveWindow();
    if (!window)
        return {};
    GObjectPtr<AtspiAccessible> found = findFocusedBelow(window.get());
    if (!found)
        return {};
    GObjectPtr<AtspiStateSet> states = statesOf(found.get());
    return {std::move(found), std::move(states)};
}

} // namespace velliper::atspi
