#include "platform/atspi/AtspiElementQueries.h"

#include <algorithm>
#include <chrono>

namespace velliper::atspi {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

QString takeUtf8(gchar* text)
{
    const UniqueHandle<gchar, g_free> owned(text);
    return text ? QString::fromUtf8(text) : QString();
}

std::optional<AtspiRole> roleOf(AtspiAccessible* object)
{
    return connection().request(
        object, [object](GError** error) { return atspi_accessible_get_role(object, error); });
}

GObjectPtr<AtspiStateSet> statesOf(AtspiAccessible* object)
{
    if (connection().isBlocked(object))
        return nullptr;
    const auto started = Clock::now();
    GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    connection().noteDuration(object, started);
    return states;
}

Interfaces interfacesOf(AtspiAccessible* object)
{
    Interfaces result;
    GArray* names = atspi_accessible_get_interfaces(object);
    if (!names)
        return result;
    for (guint i = 0; i < names->len; ++i) {
        gchar* name = g_array_index(names, gchar*, i);
        const QLatin1StringView view(name);
        result.text |= view == QLatin1StringView("Text");
        result.editableText |= view == QLatin1StringView("EditableText");
        result.table |= view == QLatin1StringView("Table");
        g_free(name);
    }
    g_array_free(names, TRUE);
    return result;
}

bool hasState(AtspiStateSet* states, AtspiStateType state)
{
    return states && atspi_state_set_contains(states, state);
}

bool isPassword(AtspiAccessible* object)
{
    return roleOf(object) == ATSPI_ROLE_PASSWORD_TEXT;
}

AccessibleRole accessibleRole(AtspiRole role, bool multiLine)
{
    switch (role) {
    case ATSPI_ROLE_ENTRY:
        return multiLine ? AccessibleRole::TextArea : AccessibleRole::TextField;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return multiLine ? AccessibleRole::TextArea : AccessibleRole::TextField;
    case ATSPI_ROLE_PASSWORD_TEXT:
        return AccessibleRole::PasswordText;
    case ATSPI_ROLE_COMBO_BOX:
        return AccessibleRole::ComboBox;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return AccessibleRole::Button;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
        return AccessibleRole::StaticText;
    case ATSPI_ROLE_SCROLL_BAR:
        return AccessibleRole::ScrollBar;
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
        return AccessibleRole::ValueIndicator;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        return AccessibleRole::List;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return AccessibleRole::Image;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FILE_CHOOSER:
        return AccessibleRole::Window;
    case ATSPI_ROLE_APPLICATION:
        return AccessibleRole::Application;
    case ATSPI_ROLE_TERMINAL:
        return AccessibleRole::Terminal;
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
        return AccessibleRole::Unknown;
    default:
        return AccessibleRole::Other;
    }
}

std::vector<GObjectPtr<AtspiAccessible>> childObjects(AtspiAccessible* object, int limit)
{
    std::vector<GObjectPtr<AtspiAccessible>> result;
    const auto count = connection().request(object, [object](GError** error) {
        return atspi_accessible_get_child_count(object, error);
    });
    if (!count)
        return result;
    const int n = std::min(*count, limit);
    for (int i = 0; i < n; ++i) {
        auto child = connection().request(object, [object, i](GError** error) {
            return atspi_accessible_get_child_at_index(object, i, error);
        });
        if (child && *child)
            result.emplace_back(*child);
    }
    return result;
}

} // namespace velliper::atspi
