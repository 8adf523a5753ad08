#include "dictation/TextInserter.h"

#include "dictation/TextInsertionText.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "platform/AccessibilityBackend.h"
#include "platform/InputMethodSwitch.h"
#include "platform/KeyboardTyper.h"

namespace velliper {

TextInserter::TextInserter(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{ }

bool TextInserter::insertThroughAccessibility(const QStringList& lines)
{
    AccessibilityBackend* accessibility = m_dependencies.accessibility.get();
    if (!accessibility || !accessibility->isTrusted())
        return false;
    const std::optional<AccessibleElement> element = accessibility->focusedElement();
    if (!element)
        return false;
    const AccessibleElementInfo info = accessibility->describe(*element);
    if (!info.capabilities.testFlag(AccessibleCapability::EditableText))
        return false;
    // A line feed in a single-line field would be lost or would submit it: keys instead.
    if (lines.size() > 1 && info.role != AccessibleRole::TextArea)
        return false;
    const TextInsertionResult result = accessibility->insertText(*element, lines.join(u'\n'));
    qCInfo(lcProcessing(), "[Processing] insert.accessibility lines=%lld result=%d",
           qlonglong(lines.size()), int(result));
    return result == TextInsertionResult::Inserted;
}

QCoro::Task<bool> TextInserter::insertViaUnicodeEvents(QString text)
{
    const std::optional<QStringList> lines = insertionLines(text);
    if (!lines)
        co_return false;
    if (insertThroughAccessibility(*lines))
        co_return true;
    const std::shared_ptr<KeyboardTyper> typer = m_dependencies.typer;
    const std::shared_ptr<InputMethodSwitch> inputMethod = m_dependencies.inputMethod;
    if (!typer)
        co_return false;
    const auto typeKeys = [typer, inputMethod, lines = *lines] {
        if (!typer->isAvailable())
            return false;
        SuspendedInputMethod suspended(inputMethod.get());
        return typer->typeLines(lines);
    };
    const bool typed = co_await background(typeKeys);
    qCInfo(lcProcessing(), "[Processing] insert.keys lines=%lld ok=%d", qlonglong(lines->size()),
           int(typed));
    co_return typed;
}

} // namespace velliper
