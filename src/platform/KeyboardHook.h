#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace velliper {

// One key event of the whole desktop session, in the original numbering (platform/KeyCodes.h).
// Modifier keys arrive as flag changes: `keyCode` is the modifier's key, `flags` the flags after
// the change. The dictation key is reported as the Fn key (KeyCode::function, KeyFlag::function).
struct GlobalKeyEvent
{
    enum class Type {
        KeyDown,
        KeyUp,
        FlagsChanged,
        // A pointer button went down (keyCode is the button number); it tells a modifier that is
        // being held for a click from a tap of that key.
        ButtonDown,
    };

    Type type = Type::KeyDown;
    qint64 keyCode = 0;
    quint64 flags = 0;
    bool autoRepeat = false;

    friend bool operator==(const GlobalKeyEvent&, const GlobalKeyEvent&) = default;
};

// What the handler wants done with an event.
enum class KeyDisposition {
    Pass,
    Swallow,
};

// A key that the hook must be able to hold back from the focused application: `keyCode` with
// exactly the modifiers of `flags` (KeyFlag bits of the shortcut kind), or with any modifiers.
struct SwallowableKey
{
    qint64 keyCode = 0;
    quint64 flags = 0;
    bool anyModifiers = false;

    friend bool operator==(const SwallowableKey&, const SwallowableKey&) = default;
};

// A global keyboard hook: observes every key event of the session and lets its handler decide,
// event by event, whether the focused application gets it. A desktop can hold back only keys it
// was told about in advance (setSwallowableKeys); for every other event the handler's decision
// is recorded but the event reaches the application.
//
// Threads: start(), stop() and setSwallowableKeys() may be called from any thread. The handler
// runs on the hook's own thread, one event at a time, and must return quickly (the desktop waits
// for its answer on a held-back key). Nothing here throws.
class KeyboardHook
{
public:
    using Handler = std::function<KeyDisposition(const GlobalKeyEvent&)>;

    virtual ~KeyboardHook() = default;

    // Starts observing; false (with the reason in `error`) when the desktop offers no global
    // keyboard access. Starting a running hook replaces its handler and returns true.
    virtual bool start(Handler handler, QString* error = nullptr) = 0;
    // Stops observing and releases every held-back key; the handler is not called afterwards.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    virtual void setSwallowableKeys(const QList<SwallowableKey>& keys) = 0;

    // The key (original numbering, e.g. KeyCode::rightControl) that plays the Fn role.
    virtual void setDictationKeyCode(qint64 keyCode) = 0;
    virtual qint64 dictationKeyCode() const = 0;
};

} // namespace velliper
