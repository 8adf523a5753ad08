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
};

// Types a finished dictation into whatever has the keyboard focus (never through the clipboard).
// The text rules are insertionLines(): a literal backslash-n is a line break, line breaks at both
// ends are dropped, lines in between are kept (empty ones too).
//
// Two routes. Where the focused element takes inserted text through the accessibility layer (its
// EditableText), the whole text is inserted there in one request, lines joined by line feeds; a
// text of several lines goes this way only into a multi-line element. Otherwise the text is typed
// as key presses, lines joined with Shift+Return, with an active input method switched off so
// that it does not compose the keys. A terminal takes Shift+Return as Return and would run each
// line: there the lines are typed as one, joined with spaces, and nothing is submitted.
//
// The text arrives at most once: an accessibility insertion that ran into its time-out may still
// happen, so it is not followed by typing.
//
// Threads: insertViaUnicodeEvents() is started and resumes on the main thread. The accessibility
// requests run there (as the layer requires); the key presses on a background thread, so that a
// window of this process that has the focus still reads them. Nothing throws.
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

    // NotInserted when nothing is left after the rules, when neither route is available (no
    // accessibility and no synthetic keys: not trusted), or when typing failed part way; the
    // caller then offers the text for copying. `stop` ends typing between two keys.
    QCoro::Task<TextInsertionOutcome> insertViaUnicodeEvents(QString text,
                                                             std::stop_token stop = {});

private:
    struct AccessibleFocus;
    AccessibleFocus focusedElement();

    Dependencies m_dependencies;
};

} // namespace velliper
