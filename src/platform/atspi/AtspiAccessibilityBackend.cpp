#include "platform/atspi/AtspiAccessibilityBackend.h"

#include "foundation/TextOffsets.h"
#include "platform/atspi/AtspiConnection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <deque>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr int kMaxChildren = 512;
constexpr int kMaxAncestors = 64;
constexpr int kMaxApplications = 64;
constexpr int kMaxWindowsPerApplication = 32;
// The search for the focused element when no focus event has named it yet.
constexpr int kFocusSearchDepth = 16;
constexpr int kFocusSearchNodes = 400;

using Clock = std::chrono::steady_clock;

AtspiConnection& connection()
{
    return AtspiConnection::shared();
}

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

// The interfaces an element implements (libatspi caches the list per element).
struct Interfaces
{
    bool text = false;
    bool editableText = false;
    bool table = false;
};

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
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
        return AccessibleRole::Unknown;
    default:
        return AccessibleRole::Other;
    }
}

// Qt counts text offsets and insertion lengths in UTF-16 code units; ATK toolkits count offsets
// in code points and insertion lengths in UTF-8 bytes.
bool countsUtf16(AtspiAccessible* object)
{
    auto& facts = connection().application(object);
    if (!facts.toolkit) {
        // Qt answers the application interface only on its root object.
        auto name = connection().request(object, [object](GError** error) {
            GObjectPtr<AtspiAccessible> application(
                atspi_accessible_get_application(object, error));
            if (!application)
                return QString();
            return takeUtf8(atspi_accessible_get_toolkit_name(application.get(), error));
        });
        if (!name)
            return false;
        facts.toolkit = *name;
    }
    return facts.toolkit->compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0;
}

// The whole text in the toolkit's own call; nothing for an element without text.
std::optional<QString> wholeText(AtspiAccessible* object, AccessibilityError* error = nullptr)
{
    if (!interfacesOf(object).text) {
        if (error)
            *error = AccessibilityError::AttributeUnsupported;
        return std::nullopt;
    }
    AtspiText* text = ATSPI_TEXT(object);
    const auto count = connection().request(
        object, [text](GError** failure) { return atspi_text_get_character_count(text, failure); },
        error);
    if (!count)
        return std::nullopt;
    return connection().request(
        object,
        [text, count](GError** failure) {
            return takeUtf8(atspi_text_get_text(text, 0, std::max(0, *count), failure));
        },
        error);
}

// Positions in the toolkit's unit and in UTF-16 for one element; the text is read only when the
// units differ.
class OffsetUnits
{
public:
    explicit OffsetUnits(AtspiAccessible* object)
        : m_object(object)
        , m_utf16(countsUtf16(object))
    { }

    bool isUtf16() const { return m_utf16; }

    std::optional<qsizetype> toUtf16(qsizetype offset)
    {
        if (m_utf16)
            return offset;
        if (!loadText())
            return std::nullopt;
        return utf16OffsetFromCodePoints(*m_text, offset);
    }

    std::optional<qsizetype> fromUtf16(qsizetype offset)
    {
        if (m_utf16)
            return offset;
        if (!loadText())
            return std::nullopt;
        return codePointOffsetFromUtf16(*m_text, offset);
    }

    // The inserted text's length as the toolkit's insertion expects it.
    int insertionLength(const QString& inserted) const
    {
        return int(m_utf16 ? inserted.size() : inserted.toUtf8().size());
    }
    qsizetype advance(const QString& inserted) const
    {
        return m_utf16 ? inserted.size() : codePointOffsetFromUtf16(inserted, inserted.size());
    }

private:
    bool loadText()
    {
        if (!m_text)
            m_text = wholeText(m_object);
        return m_text.has_value();
    }

    AtspiAccessible* m_object;
    bool m_utf16;
    std::optional<QString> m_text;
};

// The selection (or the caret) in the toolkit's unit.
std::optional<std::pair<qsizetype, qsizetype>> selectionInToolkitUnits(AtspiAccessible* object)
{
    AtspiText* text = ATSPI_TEXT(object);
    const auto selections = connection().request(
        object, [text](GError** error) { return atspi_text_get_n_selections(text, error); });
    if (!selections)
        return std::nullopt;
    if (*selections > 0) {
        auto range = connection().request(
            object, [text](GError** error) { return atspi_text_get_selection(text, 0, error); });
        if (!range || !*range)
            return std::nullopt;
        const UniqueHandle<AtspiRange, g_free> owned(*range);
        const qsizetype start = std::min(owned->start_offset, owned->end_offset);
        const qsizetype end = std::max(owned->start_offset, owned->end_offset);
        return std::pair {start, end};
    }
    const auto caret = connection().request(
        object, [text](GError** error) { return atspi_text_get_caret_offset(text, error); });
    if (!caret || *caret < 0)
        return std::nullopt;
    return std::pair<qsizetype, qsizetype> {*caret, *caret};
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

// The focused element below `root`, breadth first within the search limits.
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

} // namespace

AtspiAccessibilityBackend::AtspiAccessibilityBackend()
    : AtspiAccessibilityBackend(Configuration {})
{ }

AtspiAccessibilityBackend::AtspiAccessibilityBackend(Configuration configuration)
    : m_configuration(configuration)
{
    connection().run([configuration] {
        connection().setCallTimeout(configuration.callTimeout);
        connection().setHungBackoff(configuration.hungBackoff);
        connection().ensureStarted();
    });
}

AtspiAccessibilityBackend::~AtspiAccessibilityBackend() = default;

std::optional<bool> AtspiAccessibilityBackend::accessibilityEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.a11y.Status"_s << u"IsEnabled"_s;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool AtspiAccessibilityBackend::isTrusted()
{
    if (accessibilityEnabled() != true)
        return false;
    return connection().run([] {
        if (!connection().ensureStarted())
            return false;
        // The registry answers for the whole bus.
        GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
        GError* error = nullptr;
        if (desktop)
            atspi_accessible_get_child_count(desktop.get(), &error);
        const bool answered = desktop && !error;
        g_clear_error(&error);
        return answered;
    });
}

bool AtspiAccessibilityBackend::requestTrust()
{
    QDBusMessage set = QDBusMessage::createMethodCall(
        u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 2000);
    return isTrusted();
}

std::optional<AccessibleElement> AtspiAccessibilityBackend::focusedElement()
{
    return connection().run([]() -> std::optional<AccessibleElement> {
        if (!connection().ensureStarted())
            return std::nullopt;
        AtspiAccessible* focused = connection().lastFocused();
        if (focused && !connection().isBlocked(focused)
            && hasState(statesOf(focused).get(), ATSPI_STATE_FOCUSED))
            return connection().wrap(focused);
        // No event named it (yet): look in the active window.
        const auto window = findActiveWindow();
        if (!window)
            return std::nullopt;
        const auto found = findFocusedBelow(window.get());
        if (!found)
            return std::nullopt;
        return connection().wrap(found.get());
    });
}

std::optional<AccessibleElement> AtspiAccessibilityBackend::activeWindow()
{
    return connection().run([]() -> std::optional<AccessibleElement> {
        if (!connection().ensureStarted())
            return std::nullopt;
        const auto window = findActiveWindow();
        if (!window)
            return std::nullopt;
        return connection().wrap(window.get());
    });
}

AccessibleElementInfo AtspiAccessibilityBackend::describe(const AccessibleElement& element)
{
    return connection().run([&element] {
        AccessibleElementInfo info;
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object || connection().isBlocked(object))
            return info;
        auto& facts = connection().application(object);
        info.processId = facts.processId;
        if (!facts.name) {
            auto name = connection().request(object, [object](GError** error) {
                GObjectPtr<AtspiAccessible> application(
                    atspi_accessible_get_application(object, error));
                if (!application)
                    return QString();
                GError* nameError = nullptr;
                QString text = takeUtf8(atspi_accessible_get_name(application.get(), &nameError));
                g_clear_error(&nameError);
                return text;
            });
            if (name && !name->isEmpty())
                facts.name = *name;
        }
        info.applicationName = facts.name;
        const auto states = statesOf(object);
        if (const auto role = roleOf(object)) {
            info.role = accessibleRole(*role, hasState(states.get(), ATSPI_STATE_MULTI_LINE));
            info.roleName
                = connection()
                      .request(object,
                               [object](GError** error) {
                                   return takeUtf8(atspi_accessible_get_role_name(object, error));
                               })
                      .value_or(QString());
        }
        AccessibleCapabilities capabilities;
        const Interfaces interfaces = interfacesOf(object);
        // A password field offers nothing here: its text is neither read nor written.
        if (interfaces.text && info.role != AccessibleRole::PasswordText) {
            capabilities |= AccessibleCapability::Value | AccessibleCapability::SelectedText
                | AccessibleCapability::SelectedTextRange | AccessibleCapability::StringForRange
                | AccessibleCapability::AttributedStringForRange
                | AccessibleCapability::BoundsForRange | AccessibleCapability::LineForIndex
                | AccessibleCapability::RangeForLine | AccessibleCapability::RangeForPosition
                | AccessibleCapability::RangeForIndex;
        }
        if (interfaces.editableText && info.role != AccessibleRole::PasswordText
            && hasState(states.get(), ATSPI_STATE_EDITABLE))
            capabilities |= AccessibleCapability::EditableText;
        if (interfaces.table)
            capabilities |= AccessibleCapability::Rows;
        if (hasState(states.get(), ATSPI_STATE_FOCUSABLE))
            capabilities |= AccessibleCapability::Focused;
        const auto childCount = connection().request(object, [object](GError** error) {
            return atspi_accessible_get_child_count(object, error);
        });
        if (childCount.value_or(0) > 0)
            capabilities |= AccessibleCapability::Children;
        info.capabilities = capabilities;
        return info;
    });
}

std::optional<qint32> AtspiAccessibilityBackend::processId(const AccessibleElement& element)
{
    return connection().run([&element]() -> std::optional<qint32> {
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object)
            return std::nullopt;
        return connection().application(object).processId;
    });
}

std::optional<bool> AtspiAccessibilityBackend::isFocused(const AccessibleElement& element)
{
    return connection().run([&element]() -> std::optional<bool> {
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object || connection().isBlocked(object))
            return std::nullopt;
        const auto states = statesOf(object);
        if (!states)
            return std::nullopt;
        return hasState(states.get(), ATSPI_STATE_FOCUSED);
    });
}

std::vector<AccessibleElement> AtspiAccessibilityBackend::children(const AccessibleElement& element)
{
    return connection().run([&element] {
        std::vector<AccessibleElement> result;
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object)
            return result;
        for (const auto& child : childObjects(object, kMaxChildren))
            result.push_back(connection().wrap(child.get()));
        return result;
    });
}

std::optional<AccessibleElement> AtspiAccessibilityBackend::window(const AccessibleElement& element)
{
    return connection().run([&element]() -> std::optional<AccessibleElement> {
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object || roleOf(object).value_or(ATSPI_ROLE_INVALID) == ATSPI_ROLE_APPLICATION)
            return std::nullopt;
        // The top-level window is the ancestor whose parent is the application.
        GObjectPtr<AtspiAccessible> current(ATSPI_ACCESSIBLE(g_object_ref(object)));
        for (int step = 0; step < kMaxAncestors; ++step) {
            AtspiAccessible* node = current.get();
            auto parent = connection().request(
                node, [node](GError** error) { return atspi_accessible_get_parent(node, error); });
            if (!parent || !*parent)
                return std::nullopt;
            GObjectPtr<AtspiAccessible> owner(*parent);
            if (roleOf(owner.get()) == ATSPI_ROLE_APPLICATION)
                return connection().wrap(current.get());
            current = std::move(owner);
        }
        return std::nullopt;
    });
}

std::optional<QString> AtspiAccessibilityBackend::text(const AccessibleElement& element)
{
    return connection().run([&element]() -> std::optional<QString> {
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object || connection().isBlocked(object) || isPassword(object))
            return std::nullopt;
        return wholeText(object);
    });
}

std::optional<TextRange> AtspiAccessibilityBackend::selectedRange(const AccessibleElement& element)
{
    return connection().run([&element]() -> std::optional<TextRange> {
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object || connection().isBlocked(object) || !interfacesOf(object).text
            || isPassword(object))
            return std::nullopt;
        const auto selection = selectionInToolkitUnits(object);
        if (!selection)
            return std::nullopt;
        OffsetUnits units(object);
        const auto start = units.toUtf16(selection->first);
        const auto end = units.toUtf16(selection->second);
        if (!start || !end)
            return std::nullopt;
        return TextRange {*start, *end - *start};
    });
}

std::optional<TextRange> AtspiAccessibilityBackend::visibleRange(const AccessibleElement&)
{
    return std::nullopt;
}

TextRangeRead AtspiAccessibilityBackend::textInRange(const AccessibleElement& element,
                                                     TextRange range)
{
    return connection().run([&element, range]() -> TextRangeRead {
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object)
            return {std::nullopt, AccessibilityError::InvalidElement};
        if (connection().isBlocked(object))
            return {std::nullopt, AccessibilityError::CannotComplete};
        if (!interfacesOf(object).text || isPassword(object))
            return {std::nullopt, AccessibilityError::ParameterizedAttributeUnsupported};
        if (range.location < 0 || range.length < 1)
            return {std::nullopt, AccessibilityError::IllegalArgument};
        AccessibilityError error = AccessibilityError::Failure;
        OffsetUnits units(object);
        if (!units.isUtf16()) {
            // Code point offsets: cut the whole text, which the conversion needs anyway.
            const auto whole = wholeText(object, &error);
            if (!whole)
                return {std::nullopt, error};
            return {whole->mid(range.location, range.length), std::nullopt};
        }
        AtspiText* text = ATSPI_TEXT(object);
        const auto read = connection().request(
            object,
            [text, range](GError** failure) {
                return takeUtf8(
                    atspi_text_get_text(text, int(range.location), int(range.end()), failure));
            },
            &error);
        if (!read)
            return {std::nullopt, error};
        return {*read, std::nullopt};
    });
}

TextInsertionResult AtspiAccessibilityBackend::insertText(const AccessibleElement& element,
                                                          const QString& inserted)
{
    return connection().run([&element, &inserted] {
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        if (!object || connection().isBlocked(object))
            return TextInsertionResult::Failed;
        const auto role = roleOf(object);
        if (!role)
            return TextInsertionResult::Failed;
        if (*role == ATSPI_ROLE_PASSWORD_TEXT)
            return TextInsertionResult::Refused;
        const Interfaces interfaces = interfacesOf(object);
        if (!interfaces.editableText || !interfaces.text
            || !hasState(statesOf(object).get(), ATSPI_STATE_EDITABLE))
            return TextInsertionResult::NotEditable;
        if (inserted.isEmpty())
            return TextInsertionResult::Inserted;
        const auto selection = selectionInToolkitUnits(object);
        if (!selection)
            return TextInsertionResult::Failed;
        AtspiEditableText* editable = ATSPI_EDITABLE_TEXT(object);
        const auto [start, end] = *selection;
        if (end > start) {
            const auto removed = connection().request(object, [&](GError** error) {
                return atspi_editable_text_delete_text(editable, int(start), int(end), error);
            });
            if (!removed.value_or(false))
                return TextInsertionResult::Failed;
        }
        OffsetUnits units(object);
        const QByteArray utf8 = inserted.toUtf8();
        const int length = units.insertionLength(inserted);
        const auto done = connection().request(object, [&](GError** error) {
            return atspi_editable_text_insert_text(editable, int(start), utf8.constData(), length,
                                                   error);
        });
        if (!done.value_or(false))
            return TextInsertionResult::Failed;
        // Qt's line edit moves the caret to the end of its text after an insertion.
        const qsizetype caret = start + units.advance(inserted);
        AtspiText* text = ATSPI_TEXT(object);
        connection().request(object, [&](GError** error) {
            return atspi_text_set_caret_offset(text, int(caret), error);
        });
        return TextInsertionResult::Inserted;
    });
}

} // namespace velliper
