#include "dictation/TextInserter.h"

#include "dictation/TextInsertionText.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "platform/InputMethodSwitch.h"
#include "platform/KeyboardTyper.h"

namespace velliper {

TextInserter::TextInserter(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{ }

QCoro::Task<bool> TextInserter::insertViaUnicodeEvents(QString text)
{
    const std::optional<QStringList> lines = insertionLines(text);
    if (!lines)
        co_return false;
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
