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

// Inserts into an element whose role and states were read just before: each read is a request
// to the application, which the caller may have made already.
TextInsertionResult insertInto(AtspiAccessible* object, AtspiRole role, AtspiStateSet* states,
                               const QString& inserted)
{
    if (role == ATSPI_ROLE_PASSWORD_TEXT)
        return TextInsertionResult::Refused;
    const Interfaces interfaces = interfacesOf(object);
    if (!interfaces.editableText || !interfaces.text || !hasState(states, ATSPI_STATE_EDITABLE))
        return TextInsertionResult::NotEditable;
    if (inserted.isEmpty())
        return TextInsertionResult::Inserted;
    const auto selection = selectionInToolkitUnits(object);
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
        return insertInto(object, *role, statesOf(object).get(), inserted);
    });
}

// The same as the default, with the focus's state set and the role asked once: a Qt application
// answers each of them over the bus, and the text waits for every answer.
FocusedInsertion AtspiAccessibilityBackend::insertIntoFocused(const QStringList& lines)
{
    if (!mayBeTrusted())
        return {};
    return connection().run([&lines] {
        FocusedInsertion insertion;
        if (!connection().ensureStarted())
            return insertion;
        const FocusedObject focused = findFocused();
        AtspiAccessible* object = focused.object.get();
        if (!object)
            return insertion;
        const auto role = roleOf(object);
        if (!role)
            return insertion;
        AtspiStateSet* states = focused.states.get();
        const AccessibleRole kind = accessibleRole(*role, hasState(states, ATSPI_STATE_MULTI_LINE));
        insertion.terminal = kind == AccessibleRole::Terminal;
        insertion.editable = kind != AccessibleRole::PasswordText
            && interfacesOf(object).editableText && hasState(states, ATSPI_STATE_EDITABLE);
        if (insertion.editable && (lines.size() == 1 || kind == AccessibleRole::TextArea))
            insertion.result = insertInto(object, *role, states, lines.join(u'\n'));
        return insertion;
    });
}

} // namespace velliper
