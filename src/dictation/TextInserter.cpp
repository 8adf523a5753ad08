#include "dictation/TextInserter.h"

#include "dictation/TextInsertionText.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "platform/AccessibilityBackend.h"
#include "platform/InputMethodSwitch.h"
#include "platform/KeyboardTyper.h"

namespace velliper {

struct TextInserter::AccessibleFocus
{
    std::optional<AccessibleElement> element;
    AccessibleElementInfo info;
};

TextInserter::TextInserter(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{ }

TextInserter::AccessibleFocus TextInserter::focusedElement()
{
    AccessibilityBackend* accessibility = m_dependencies.accessibility.get();
    if (!accessibility || !accessibility->isTrusted())
        return {};
    std::optional<AccessibleElement> element = accessibility->focusedElement();
    if (!element)
        return {};
    AccessibleElementInfo info = accessibility->describe(*element);
    return {std::move(element), std::move(info)};
}

QCoro::Task<TextInsertionOutcome> TextInserter::insertViaUnicodeEvents(QString text,
                                                                       std::stop_token stop)
{
    const std::optional<QStringList> lines = insertionLines(text);
    if (!lines)
        co_return TextInsertionOutcome::NotInserted;
    const AccessibleFocus focus = focusedElement();
    const bool editable
        = focus.element && focus.info.capabilities.testFlag(AccessibleCapability::EditableText);
    // A line feed in a single-line field would be lost or would submit it: keys instead.
    if (editable && (lines->size() == 1 || focus.info.role == AccessibleRole::TextArea)) {
        const TextInsertionResult result
            = m_dependencies.accessibility->insertText(*focus.element, lines->join(u'\n'));
        qCInfo(lcProcessing(), "[Processing] insert.accessibility lines=%lld result=%d",
               qlonglong(lines->size()), int(result));
        if (result == TextInsertionResult::Inserted)
            co_return TextInsertionOutcome::Inserted;
        if (result == TextInsertionResult::TimedOut)
            co_return TextInsertionOutcome::Unconfirmed;
    }
    const std::shared_ptr<KeyboardTyper> typer = m_dependencies.typer;
    const std::shared_ptr<InputMethodSwitch> inputMethod = m_dependencies.inputMethod;
    if (!typer)
        co_return TextInsertionOutcome::NotInserted;
    const bool terminalElement = focus.element && focus.info.role == AccessibleRole::Terminal;
    const auto typeKeys = [typer, inputMethod, lines = *lines, editable, terminalElement, stop] {
        if (!typer->isAvailable())
            return TextInsertionOutcome::NotInserted;
        QStringList typed = lines;
        // A terminal runs every line it is given: the lines go in as one, and nothing is sent.
        if (typed.size() > 1 && !editable && (terminalElement || typer->focusIsTerminal())) {
            typed = {oneLine(lines)};
            qCInfo(lcProcessing(), "[Processing] insert.keys terminal lines=%lld joined=1",
                   qlonglong(lines.size()));
        }
        SuspendedInputMethod suspended(inputMethod.get());
        if (typer->typeLines(typed, stop))
            return TextInsertionOutcome::Inserted;
        return stop.stop_requested() ? TextInsertionOutcome::Stopped
                                     : TextInsertionOutcome::NotInserted;
    };
    const TextInsertionOutcome outcome = co_await background(typeKeys);
    qCInfo(lcProcessing(), "[Processing] insert.keys lines=%lld outcome=%d",
           qlonglong(lines->size()), int(outcome));
    co_return outcome;
}

} // namespace velliper
