#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace velliper {

class InputMethodSwitch;
class KeyboardTyper;

// Types a finished dictation into whatever has the keyboard focus, as key presses (never through
// the clipboard). The text rules are insertionLines(): a literal backslash-n is a line break,
// line breaks at both ends are dropped, lines in between are kept (empty ones too) and joined
// with Shift+Return. An active input method is switched off while the keys are typed, so that it
// does not compose them.
//
// Threads: insertViaUnicodeEvents() is started and resumes on the main thread; the typing itself
// runs on a background thread, so that a window of this process that has the focus still reads
// the keys. Insertions are serialised by the typer. Nothing throws.
class TextInserter
{
public:
    struct Dependencies
    {
        std::shared_ptr<KeyboardTyper> typer;
        std::shared_ptr<InputMethodSwitch> inputMethod;
    };

    explicit TextInserter(Dependencies dependencies);

    // True when the whole text was typed. False when nothing is left after the rules, when no
    // way of typing is available, or when typing failed part way (what was typed stays); the
    // caller then offers the text for copying.
    QCoro::Task<bool> insertViaUnicodeEvents(QString text);

private:
    Dependencies m_dependencies;
};

} // namespace velliper
