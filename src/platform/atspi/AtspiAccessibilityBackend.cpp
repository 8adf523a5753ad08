/*
 * Answers questions about other applications' interface elements by running them as lambdas on the
 * AT-SPI thread of the shared AtspiConnection, which the caller waits for; post() alone queues
 * work without waiting. An operation unwraps the element to its AtspiAccessible, asks the
 * application through the connection or the query helpers, and wraps any object it hands back into
 * a new element. The trust methods bypass that thread and go to the shared AtspiTrust. Instances
 * share the connection, its table of applications and the trust state, so settings passed to one
 * constructor apply to all of them.
 */
#include "platform/atspi/AtspiAccessibilityBackend.h"

#include "platform/atspi/AtspiConnection.h"
#include "platform/atspi/AtspiElementQueries.h"
#include "platform/atspi/AtspiElementSearch.h"
#include "platform/atspi/AtspiTrust.h"

using namespace Qt::StringLiterals;

namespace velliper {

using namespace atspi;

// The defaults are written out in both classes; changing one without the other stops the build
// here.
static_assert(AtspiAccessibilityBackend::Configuration {}.firstBusBackoff
                  == AtspiConnection::kFirstBusBackoff
              && AtspiAccessibilityBackend::Configuration {}.longestBusBackoff
                  == AtspiConnection::kLongestBusBackoff);

AtspiAccessibilityBackend::AtspiAccessibilityBackend()
    : AtspiAccessibilityBackend(Configuration {})
{ }

AtspiAccessibilityBackend::AtspiAccessibilityBackend(Configuration configuration)
    : m_configuration(configuration)
{
    // Connecting asks the session bus for the accessibility bus: nobody waits for it here.
    connection().post([configuration] {
        // The settings come before ensureStarted(): the start hands the call time-out to libatspi,
        // and a bus that does not answer has its next asking timed by the back-off. The
        // configuration is captured by value because this may run after the constructor has
        // returned.
        connection().setCallTimeout(configuration.callTimeout);
        connection().setHungBackoff(configuration.hungBackoff);
        connection().setBusBackoff(configuration.firstBusBackoff, configuration.longestBusBackoff);
        connection().ensureStarted();
    });
    AtspiTrust::shared().refresh();
}

// Stops nothing: the connection is shared and outlives each backend.
AtspiAccessibilityBackend::~AtspiAccessibilityBackend() = default;

bool AtspiAccessibilityBackend::isTrusted()
{
    // Passes for true alone, while mayBeTrusted() passes for whatever is not false, so a state
    // that is neither gives false here and true there.
    return AtspiTrust::shared().state() == true;
}

bool AtspiAccessibilityBackend::mayBeTrusted()
{
    return AtspiTrust::shared().state() != false;
}

void AtspiAccessibilityBackend::refreshTrust()
{
    AtspiTrust::shared().refresh();
}

void AtspiAccessibilityBackend::watchTrust(QObject* context, std::function<void(bool)> changed)
{
    AtspiTrust::shared().watch(context, std::move(changed));
}

bool AtspiAccessibilityBackend::requestTrust()
{
    AtspiTrust::shared().enable();
    // Reads the state as it stands right after enable(), without waiting for a later change;
    // watchTrust() is the way to hear of one.
    return isTrusted();
}

void AtspiAccessibilityBackend::post(std::function<void()> work)
{
    connection().post(std::move(work));
}

std::optional<AccessibleElement> AtspiAccessibilityBackend::focusedElement()
{
    return connection().run([]() -> std::optional<AccessibleElement> {
        if (!connection().ensureStarted())
            return std::nullopt;
        const FocusedObject focused = findFocused();
        if (!focused.object)
            return std::nullopt;
        // The element takes a reference of its own, so the one held by `focused` can go at the end
        // of this scope.
        return connection().wrap(focused.object.get());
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
    // Capturing the element by reference is sound because run() keeps the caller waiting until the
    // lambda is done; work given to post() must not do this.
    return connection().run([&element] {
        AccessibleElementInfo info;
        AtspiAccessible* object = AtspiConnection::unwrap(element);
        // An element of a hung application or of this process gets the default info, without even
        // a process id.
        if (!object || connection().isBlocked(object))
            return info;
        // A reference into the connection's table, kept per bus name: a name stored below serves
        // later calls for other elements of the same application.
        auto& facts = connection().application(object);
        info.processId = facts.processId;
        if (!facts.name) {
            auto name = connection().request(object, [object](GError** error) {
                GObjectPtr<AtspiAccessible> application(
                    atspi_accessible_get_application(object, error));
                if (!application)
                    return QString();
                // A separate error, so that failing to read the name is not reported through
                // `error` as a failure to find the application.
                GError* nameError = nullptr;
                QString text = takeUtf8(atspi_accessible_get_name(application.get(), &nameError));
                g_clear_error(&nameError);
                return text;
            });
            // A failed or empty name is not stored, so the next describe() asks again.
            if (name && !name->isEmpty())
                facts.name = *name;
        }
        info.applicationName = facts.name;
        const auto states = statesOf(object);
        if (const auto role = roleOf(object)) {
            info.role = accessibleRole(*role, hasState(states.get(), ATSPI_STATE_MULTI_LINE));
            // Named here, as libatspi would after asking for the role once more (applications
            // without its cache, Qt's among them, answer every role request over the bus).
            const bool named
                = int(*role) >= 0 && int(*role) < ATSPI_ROLE_COUNT && *role != ATSPI_ROLE_EXTENDED;
            // An extended role's name is known to the application alone, and a number outside
            // libatspi's table has no name there: both are asked for, and a failure leaves the
            // name empty.
            info.roleName = named
                ? takeUtf8(atspi_role_get_name(*role))
                : connection()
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
        // The interface alone is not enough, since a read-only field may offer it too; the
        // editable state must be set as well.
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
        // A failed request counts as no children, and so does a negative count.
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
        // No isBlocked() check here, unlike describe(): the process id of a hung application, or
        // of this process, is still given if known.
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
        // States that could not be read give no answer, which callers can tell from "not focused".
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
        // An application object has no window above it. A role that could not be read counts as
        // invalid and lets the climb begin.
        if (!object || roleOf(object).value_or(ATSPI_ROLE_INVALID) == ATSPI_ROLE_APPLICATION)
            return std::nullopt;
        // The top-level window is the ancestor whose parent is the application.
        GObjectPtr<AtspiAccessible> current(ATSPI_ACCESSIBLE(g_object_ref(object)));
        // The bound ends the climb if an application reports a parent chain that loops. For
        // button, panel, frame, application: step 0 moves to the panel, step 1 to the frame, and
        // step 2 finds the application as parent and returns the frame. A window passed in is
        // returned itself at step 0.
        for (int step = 0; step < kMaxAncestors; ++step) {
            AtspiAccessible* node = current.get();
            auto parent = connection().request(
                node, [node](GError** error) { return atspi_accessible_get_parent(node, error); });
            // Two cases end the climb: the request failed, or it succeeded and the object has no
            // parent.
            if (!parent || !*parent)
                return std::nullopt;
            // Takes over the reference that came with the parent, so it is released on each way
            // out of the loop.
            GObjectPtr<AtspiAccessible> owner(*parent);
            if (roleOf(owner.get()) == ATSPI_ROLE_APPLICATION)
                return connection().wrap(current.get());
            current = std::move(owner);
        }
        return std::nullopt;
    });
}

} // namespace velliper
