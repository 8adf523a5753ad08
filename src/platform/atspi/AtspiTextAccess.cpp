#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "platform/atspi/AtspiElementQueries.h"
#include "platform/atspi/AtspiElementSearch.h"
#include "platform/atspi/AtspiTextUnits.h"

// Reading and writing an element's text: selection, ranges and insertion.

namespace velliper {

using namespace atspi;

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

namespace {

using Selection = std::pair<qsizetype, qsizetype>;

// What an insertion needs to know of an element, read just before: each read is a request to the
// application, which the caller may have made already.
struct ElementFacts
{
    AtspiRole role = ATSPI_ROLE_INVALID;
    bool editable = false; // the editable state
    bool multiLine = false;
    std::optional<Selection> selection; // in the toolkit's units; read again when none
};

// The facts of an element whose role and state set were read one by one.
ElementFacts factsOf(AtspiRole role, AtspiStateSet* states)
{
    return {role, hasState(states, ATSPI_STATE_EDITABLE), hasState(states, ATSPI_STATE_MULTI_LINE),
            std::nullopt};
}

TextInsertionResult insertInto(AtspiAccessible* object, const ElementFacts& facts,
                               const QString& inserted)
{
    if (facts.role == ATSPI_ROLE_PASSWORD_TEXT)
        return TextInsertionResult::Refused;
    const Interfaces interfaces = interfacesOf(object);
    if (!interfaces.editableText || !interfaces.text || !facts.editable)
        return TextInsertionResult::NotEditable;
    if (inserted.isEmpty())
        return TextInsertionResult::Inserted;
    const auto selection = facts.selection ? facts.selection : selectionInToolkitUnits(object);
    if (!selection)
        return TextInsertionResult::Failed;
    AtspiEditableText* editable = ATSPI_EDITABLE_TEXT(object);
    const auto [start, end] = *selection;
    if (end > start) {
        AccessibilityError failure = AccessibilityError::Failure;
        const auto removed = connection().request(
            object,
            [&](GError** error) {
                return atspi_editable_text_delete_text(editable, int(start), int(end), error);
            },
            &failure);
        // A late deletion would cut into keys typed meanwhile: nothing more goes in.
        if (!removed && failure == AccessibilityError::CannotComplete)
            return TextInsertionResult::TimedOut;
        if (!removed.value_or(false))
            return TextInsertionResult::Failed;
    }
    OffsetUnits units(object);
    const QByteArray utf8 = inserted.toUtf8();
    const int length = units.insertionLength(inserted);
    // Refused unsent when an earlier request marked the application hung: not a time-out.
    if (connection().isBlocked(object))
        return TextInsertionResult::Failed;
    AccessibilityError failure = AccessibilityError::Failure;
    const auto done = connection().request(
        object,
        [&](GError** error) {
            return atspi_editable_text_insert_text(editable, int(start), utf8.constData(), length,
                                                   error);
        },
        &failure);
    // No answer in time is not a refusal: the application may be slow and insert it still.
    if (!done && failure == AccessibilityError::CannotComplete)
        return TextInsertionResult::TimedOut;
    if (!done.value_or(false))
        return TextInsertionResult::Failed;
    // Qt's line edit moves the caret to the end of its text after an insertion.
    const qsizetype caret = start + units.advance(inserted);
    AtspiText* text = ATSPI_TEXT(object);
    connection().request(object, [&](GError** error) {
        return atspi_text_set_caret_offset(text, int(caret), error);
    });
    return TextInsertionResult::Inserted;
}

bool hasStateBit(const std::vector<dbus_uint32_t>& words, AtspiStateType state)
{
    const size_t word = size_t(state) / 32;
    return word < words.size() && (words[word] >> (unsigned(state) % 32)) & 1u;
}

// A basic value of a reply, or of the variant it holds.
template<typename T>
std::optional<T> replyValue(DBusMessage* reply, int type)
{
    if (!reply)
        return std::nullopt;
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply, &iter))
        return std::nullopt;
    DBusMessageIter inner;
    if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&iter, &inner);
        iter = inner;
    }
    if (dbus_message_iter_get_arg_type(&iter) != type)
        return std::nullopt;
    T value {};
    dbus_message_iter_get_basic(&iter, &value);
    return value;
}

// The facts of the element the focus events named, asked together; none when it no longer has
// the focus or did not answer.
std::optional<ElementFacts> focusedFacts(AtspiAccessible* object)
{
    const auto replies = connection().callTogether(
        object,
        {{"org.a11y.atspi.Accessible", "GetState", {}},
         {"org.a11y.atspi.Accessible", "GetRole", {}},
         {"org.a11y.atspi.Text", "GetNSelections", {}},
         {"org.freedesktop.DBus.Properties", "Get", {"org.a11y.atspi.Text", "CaretOffset"}}});
    std::vector<dbus_uint32_t> states;
    DBusMessageIter iter;
    DBusMessageIter words;
    if (!replies[0] || !dbus_message_iter_init(replies[0].get(), &iter)
        || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
        return std::nullopt;
    dbus_message_iter_recurse(&iter, &words);
    while (dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32) {
        dbus_uint32_t word = 0;
        dbus_message_iter_get_basic(&words, &word);
        states.push_back(word);
        dbus_message_iter_next(&words);
    }
    const auto role = replyValue<dbus_uint32_t>(replies[1].get(), DBUS_TYPE_UINT32);
    if (!role || !hasStateBit(states, ATSPI_STATE_FOCUSED))
        return std::nullopt;
    ElementFacts facts {AtspiRole(*role), hasStateBit(states, ATSPI_STATE_EDITABLE),
                        hasStateBit(states, ATSPI_STATE_MULTI_LINE), std::nullopt};
    // A selection is read again (its range is one more request); without one the caret is it.
    const auto selections = replyValue<dbus_int32_t>(replies[2].get(), DBUS_TYPE_INT32);
    const auto caret = replyValue<dbus_int32_t>(replies[3].get(), DBUS_TYPE_INT32);
    if (selections == 0 && caret && *caret >= 0)
        facts.selection = Selection {*caret, *caret};
    return facts;
}

} // namespace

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
        return insertInto(object, factsOf(*role, statesOf(object).get()), inserted);
    });
}

// The same as the default in one round trip where the focus events named the element: its
// state set, role, selection count and caret asked together (a Qt application answers each of
// them over the bus, and the text waits for every answer); else the focused element is looked
// for and asked one question after another.
FocusedInsertion AtspiAccessibilityBackend::insertIntoFocused(const QStringList& lines)
{
    if (!mayBeTrusted())
        return {};
    return connection().run([&lines] {
        FocusedInsertion insertion;
        if (!connection().ensureStarted())
            return insertion;
        GObjectPtr<AtspiAccessible> object;
        std::optional<ElementFacts> facts;
        if (AtspiAccessible* focused = connection().lastFocused()) {
            facts = focusedFacts(focused);
            if (facts)
                object.reset(ATSPI_ACCESSIBLE(g_object_ref(focused)));
        }
        if (!facts) {
            FocusedObject found = findFocused();
            if (!found.object)
                return insertion;
            const auto role = roleOf(found.object.get());
            if (!role)
                return insertion;
            facts = factsOf(*role, found.states.get());
            object = std::move(found.object);
        }
        const AccessibleRole kind = accessibleRole(facts->role, facts->multiLine);
        insertion.terminal = kind == AccessibleRole::Terminal;
        insertion.editable = kind != AccessibleRole::PasswordText
            && interfacesOf(object.get()).editableText && facts->editable;
        if (insertion.editable && (lines.size() == 1 || kind == AccessibleRole::TextArea))
            insertion.result = insertInto(object.get(), *facts, lines.join(u'\n'));
        return insertion;
    });
}

} // namespace velliper
