#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

namespace velliper {

class AccessibilityBackend;
class InputMethodSwitch;
class KeyboardTyper;

// What became of a text handed to the focused application.
enum class TextInsertionOutcome {
    Inserted, // the whole text arrived
    NotInserted, // nothing to type, no way to type, or typing failed part way (what was typed
                 // stays)
    // Handed to an application that did not answer in time: it may still insert the text, so it
    // was not typed again.
    Unconfirmed,
    Stopped, // typing was stopped on request part way; what was typed stays
    // Nothing was typed: the keys would have gone to a window of this process with no text field
    // focused (shown while the user spoke), where they type nothing the user asked for.
    Withheld,
};

// Which ways a text may take into the focused application.
enum class TextInsertionRoute {
    Any,
    // Keys only: the accessibility layer's idea of the focus is not to be trusted this time.
    KeysOnly,
};

// Types a finished dictation into whatever has the keyboard focus (never through the clipboard).
// The text rules are insertionLines(): a literal backslash-n is a line break, line breaks at both
// ends are dropped, lines in between are kept (empty ones too).
//
// Two routes. Where the focused element takes inserted text through the accessibility layer (its
// EditableText), the whole text is inserted there in one request, lines joined by line feeds; a
// text of several lines goes this way only into a multi-line element. Otherwise the text is typed
// as key presses, lines joined with Shift+Return, with an active input method switched off so
// that it does not compose the keys; it is switched back on once the application has handled
// them (KeyboardTyper::afterKeysHandled), after the call has finished. A terminal takes
// Shift+Return as Return and would run each line: there the lines are typed as one, joined with
// spaces, and nothing is submitted.
//
// The text arrives at most once: an accessibility insertion that ran into its time-out may still
// happen, so it is not followed by typing. Keys are never sent to a window of this process unless
// one of its text fields (an item or widget that takes typed text, as Qt's focus object says) has
// the focus.
//
// Threads: insertViaUnicodeEvents() is started and resumes on the main thread, which waits on
// nothing: the accessibility requests run on the accessibility layer's thread, the key presses on
// a background thread, so that a window of this process that has the focus still reads them.
// Nothing throws. A call in progress may outlive the inserter: it holds what it uses.
class TextInserter
{
public:
    struct Dependencies
    {
        std::shared_ptr<AccessibilityBackend> accessibility;
        std::shared_ptr<KeyboardTyper> typer;
        std::shared_ptr<InputMethodSwitch> inputMethod;
    };

    explicit TextInserter(Dependencies dependencies);
    ~TextInserter();

    // NotInserted when nothing is left after the rules, when neither route is available (no
    // accessibility and no synthetic keys: not trusted), or when typing failed part way; the
    // caller then offers the text for copying. Withheld when the keys would have gone to a window
    // of this process with no text field focused. `stop` ends typing between two keys.
    QCoro::Task<TextInsertionOutcome>
    insertViaUnicodeEvents(QString text, std::stop_token stop = {},
                           TextInsertionRoute route = TextInsertionRoute::Any);

private:
    class InputMethodHold;

    Dependencies m_dependencies;
    std::shared_ptr<InputMethodHold> m_inputMethodHold;
};

} // namespace velliper
