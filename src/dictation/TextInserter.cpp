#include "dictation/TextInserter.h"

#include "dictation/TextInsertionText.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "platform/AccessibilityBackend.h"
#include "platform/InputMethodSwitch.h"
#include "platform/KeyboardTyper.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>

#include <mutex>

namespace velliper {

namespace {

// What Qt asks before it hands typed text to an input method: whether the focused item or
// widget takes text (a read-only one does not).
bool applicationTextFieldFocused()
{
    QObject* focused = QGuiApplication::focusObject();
    if (!focused)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImReadOnly);
    QCoreApplication::sendEvent(focused, &query);
    return query.value(Qt::ImEnabled).toBool() && !query.value(Qt::ImReadOnly).toBool();
}

} // namespace

// The input method stays off from the first call that switched it off until the keys of the last
// call that needed it off have been handled: a call that starts while the switch back is still
// waiting takes it over.
class TextInserter::InputMethodHold
{
public:
    // The holder's number, for restore().
    quint64 suspend(InputMethodSwitch* inputMethod)
    {
        std::lock_guard lock(m_mutex);
        if (!m_suspended)
            m_suspended = inputMethod && inputMethod->suspend();
        return ++m_holder;
    }

    void restore(InputMethodSwitch* inputMethod, quint64 holder)
    {
        std::lock_guard lock(m_mutex);
        if (holder != m_holder || !m_suspended)
            return;
        inputMethod->restore();
        m_suspended = false;
    }

private:
    std::mutex m_mutex;
    bool m_suspended = false;
    quint64 m_holder = 0;
};

TextInserter::TextInserter(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
    , m_inputMethodHold(std::make_shared<InputMethodHold>())
{ }

TextInserter::~TextInserter() = default;

QCoro::Task<TextInsertionOutcome>
TextInserter::insertViaUnicodeEvents(QString text, std::stop_token stop, TextInsertionRoute route)
{
    const std::optional<QStringList> lines = insertionLines(text);
    if (!lines)
        co_return TextInsertionOutcome::NotInserted;
    // Everything of this object the call needs, before its first suspension: the inserter may be
    // gone by the time the accessibility layer answers.
    const std::shared_ptr<KeyboardTyper> typer = m_dependencies.typer;
    const std::shared_ptr<InputMethodSwitch> inputMethod = m_dependencies.inputMethod;
    const std::shared_ptr<InputMethodHold> hold = m_inputMethodHold;
    FocusedInsertion attempt;
    const std::shared_ptr<AccessibilityBackend> accessibility
        = route == TextInsertionRoute::Any ? m_dependencies.accessibility : nullptr;
    if (accessibility) {
        // On the accessibility thread: every request of the route, so that the main thread waits
        // on none.
        const auto tryAccessibility
            = [accessibility, lines = *lines] { return accessibility->insertIntoFocused(lines); };
        attempt = co_await onAccessibilityThread(accessibility, tryAccessibility);
    }
    if (attempt.result) {
        qCInfo(lcProcessing(), "[Processing] insert.accessibility lines=%lld result=%d",
               qlonglong(lines->size()), int(*attempt.result));
        if (*attempt.result == TextInsertionResult::Inserted)
            co_return TextInsertionOutcome::Inserted;
        if (*attempt.result == TextInsertionResult::TimedOut)
            co_return TextInsertionOutcome::Unconfirmed;
    }
    const bool editable = attempt.editable;
    if (!typer)
        co_return TextInsertionOutcome::NotInserted;
    // The field is asked on this thread, the window with the keys (a round trip) off it.
    const auto keysReachThisProcess = [typer] { return typer->focusIsInThisProcess(); };
    if (!applicationTextFieldFocused() && co_await background(keysReachThisProcess)) {
        qCInfo(lcProcessing(), "[Processing] insert.keys withheld reason=own_window_without_field");
        co_return TextInsertionOutcome::Withheld;
    }
    const bool terminalElement = attempt.terminal;
    const auto typeKeys
        = [typer, inputMethod, hold, lines = *lines, editable, terminalElement, stop] {
              if (!typer->isAvailable())
                  return TextInsertionOutcome::NotInserted;
              QStringList typed = lines;
              // A terminal runs every line it is given: the lines go in as one, and nothing is
              // sent.
              if (typed.size() > 1 && !editable && (terminalElement || typer->focusIsTerminal())) {
                  typed = {oneLine(lines)};
                  qCInfo(lcProcessing(), "[Processing] insert.keys terminal lines=%lld joined=1",
                         qlonglong(lines.size()));
              }
              const quint64 holder = hold->suspend(inputMethod.get());
              const bool done = typer->typeLines(typed, stop);
              // Switched back on before the application has handed the last keys to it, the input
              // method would still compose them.
              typer->afterKeysHandled(
                  [hold, inputMethod, holder] { hold->restore(inputMethod.get(), holder); });
              if (done)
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
