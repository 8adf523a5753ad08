/*
 * Takes the hook's key, button and modifier events, decides which of them to hold back, and turns
 * them into callbacks queued to the main thread. handleEvent() copies the settings into a Snapshot
 * under stateLock and then works without the lock, so a setter on the main thread cannot change
 * the rules halfway through an event. The flags about the current Fn press carry over from one
 * event to the next and have no lock, because they belong to the handler's thread. Setters that
 * affect which keys are held back store their value first and then hand the hook a freshly built
 * key list.
 */
#include "dictation/HotkeyManager.h"

#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "platform/KeyCodes.h"

#include <QMetaObject>

namespace velliper {

namespace {

// The left-hand key that a second shortcut on a modifier names, as its device bit: only the left
// key fires the shortcut, the right one does not.
quint64 leftModifierBit(qint64 keyCode)
{
    // Each result joins the general modifier flag with the bit of the left key. A 0 means the key
    // is no left modifier, and callers must test for it: (flags & 0) == 0 would hold for every
    // event.
    switch (keyCode) {
    case KeyCode::leftCommand:
        return KeyFlag::command | KeyFlag::leftCommandKey;
    case KeyCode::leftShift:
        return KeyFlag::shift | KeyFlag::leftShiftKey;
    case KeyCode::leftOption:
        return KeyFlag::option | KeyFlag::leftOptionKey;
    case KeyCode::leftControl:
        return KeyFlag::control | KeyFlag::leftControlKey;
    default:
        return 0;
    }
}

// The device bit of a modifier key, to tell whether its flag change is a key going down.
quint64 deviceBit(qint64 keyCode)
{
    // With 0 for other keys, the test `flags & deviceBit(key)` is false, so their flag changes do
    // not count as a key going down.
    switch (keyCode) {
    case KeyCode::rightCommand:
        return KeyFlag::rightCommandKey;
    case KeyCode::leftCommand:
        return KeyFlag::leftCommandKey;
    case KeyCode::leftShift:
        return KeyFlag::leftShiftKey;
    case KeyCode::rightShift:
        return KeyFlag::rightShiftKey;
    case KeyCode::leftOption:
        return KeyFlag::leftOptionKey;
    case KeyCode::rightOption:
        return KeyFlag::rightOptionKey;
    case KeyCode::leftControl:
        return KeyFlag::leftControlKey;
    case KeyCode::rightControl:
        return KeyFlag::rightControlKey;
    default:
        return 0;
    }
}

// These flags do not tell left from right, unlike leftModifierBit(); they describe the modifiers
// held together with a non-modifier key.
quint64 shortcutFlags(const SecondaryRecordingShortcut& shortcut)
{
    return (shortcut.fn ? KeyFlag::function : 0) | (shortcut.shift ? KeyFlag::shift : 0)
        | (shortcut.option ? KeyFlag::option : 0) | (shortcut.command ? KeyFlag::command : 0)
        | (shortcut.control ? KeyFlag::control : 0);
}

} // namespace

// A null clock selects the system clock. A clock passed in is kept as a reference, so it must
// outlive this object.
HotkeyManager::HotkeyManager(std::shared_ptr<KeyboardHook> hook, Clock* clock, QObject* parent)
    : QObject(parent)
    , m_hook(std::move(hook))
    , m_clock(clock ? *clock : Clock::system())
{ }

HotkeyManager::~HotkeyManager()
{
    // The hook's handler refers to this object.
    if (m_hook)
        m_hook->stop();
}

// Calling this while the hook runs is harmless and returns true. A failed start leaves the
// settings in place, so a later call can try again with them.
bool HotkeyManager::start()
{
    const bool running = isRunning();
    qCInfo(lcHotkey, "HotkeyManager start requested existingHook=%d", int(running));
    if (running)
        return true;
    if (!m_hook)
        return false;
    // The hook gets its key list before it starts, so settings made earlier already apply to the
    // first event.
    updateSwallowableKeys();
    QString error;
    if (!m_hook->start([this](const GlobalKeyEvent& event) { return handleEvent(event); },
                       &error)) {
        qCCritical(lcHotkey, "HotkeyManager failed to start the keyboard hook reason=%s",
                   qPrintable(error));
        return false;
    }
    qCInfo(lcHotkey, "HotkeyManager keyboard hook enabled dictationKey=%lld",
           m_hook->dictationKeyCode());
    return true;
}

void HotkeyManager::stop()
{
    if (m_hook)
        m_hook->stop();
    qCInfo(lcHotkey, "HotkeyManager stopped keyboard hook");
}

bool HotkeyManager::isRunning() const
{
    return m_hook && m_hook->isRunning();
}

void HotkeyManager::setEscInterceptionEnabled(bool enabled)
{
    {
        // The lock must end before updateSwallowableKeys(), which takes stateLock itself:
        // std::mutex is not recursive, so calling it from inside this block would deadlock. An
        // unchanged value returns early and spares the hook a new list.
        std::lock_guard lock(stateLock);
        if (m_escInterceptionEnabled == enabled)
            return;
        m_escInterceptionEnabled = enabled;
    }
    updateSwallowableKeys();
}

bool HotkeyManager::escInterceptionEnabled() const
{
    std::lock_guard lock(stateLock);
    return m_escInterceptionEnabled;
}

void HotkeyManager::setSecondaryShortcut(const SecondaryRecordingShortcut& shortcut)
{
    {
        std::lock_guard lock(stateLock);
        if (m_secondaryShortcut == shortcut)
            return;
        m_secondaryShortcut = shortcut;
    }
    updateSwallowableKeys();
}

SecondaryRecordingShortcut HotkeyManager::secondaryShortcut() const
{
    std::lock_guard lock(stateLock);
    return m_secondaryShortcut;
}

void HotkeyManager::setShortcutCaptureActive(bool active)
{
    {
        std::lock_guard lock(stateLock);
        if (m_isShortcutCaptureActive == active)
            return;
        m_isShortcutCaptureActive = active;
    }
    updateSwallowableKeys();
}

bool HotkeyManager::isShortcutCaptureActive() const
{
    std::lock_guard lock(stateLock);
    return m_isShortcutCaptureActive;
}

void HotkeyManager::setStartKeyHandler(std::function<void()> handler)
{
    std::lock_guard lock(stateLock);
    m_startKeyHandler = std::move(handler);
}

void HotkeyManager::updateSwallowableKeys()
{
    // The list is built under the lock but handed over after it is released, so the hook is not
    // called while holding a mutex that handleEvent() needs. A shortcut on a modifier key is left
    // out, since handleFlagsChanged() detects it. With Esc interception on and a capture running,
    // for example, the list holds Esc alone.
    QList<SwallowableKey> keys;
    {
        std::lock_guard lock(stateLock);
        if (m_escInterceptionEnabled)
            keys.append({KeyCode::escape, 0, true});
        // While a shortcut is recorded its key must reach the settings page.
        if (!m_isShortcutCaptureActive && !KeyCode::isModifier(m_secondaryShortcut.keyCode))
            keys.append({m_secondaryShortcut.keyCode, shortcutFlags(m_secondaryShortcut), false});
    }
    if (m_hook)
        m_hook->setSwallowableKeys(keys);
}

KeyDisposition HotkeyManager::handleEvent(const GlobalKeyEvent& event)
{
    // The copy includes the start-key handler, so it can be called later without stateLock held; a
    // handler that called a setter here would otherwise deadlock.
    Snapshot state;
    {
        std::lock_guard lock(stateLock);
        state = {m_escInterceptionEnabled, m_isShortcutCaptureActive, m_secondaryShortcut,
                 m_startKeyHandler};
    }
    KeyDisposition disposition = KeyDisposition::Pass;
    switch (event.type) {
    case GlobalKeyEvent::Type::KeyDown:
        disposition = handleKeyDown(event, state);
        break;
    case GlobalKeyEvent::Type::KeyUp:
        disposition = handleKeyUp(event, state);
        break;
    case GlobalKeyEvent::Type::FlagsChanged:
        disposition
            = handleFlagsChanged(event, state) ? KeyDisposition::Swallow : KeyDisposition::Pass;
        break;
    case GlobalKeyEvent::Type::ButtonDown:
        // A click while Fn is held makes the press a modifier use, not a tap. The click itself
        // still passes.
        if (m_fnPressed)
            m_otherInputInCurrentPress = true;
        break;
    }
    m_lastFlags = event.flags;
    return disposition;
}

KeyDisposition HotkeyManager::handleKeyDown(const GlobalKeyEvent& event, const Snapshot& state)
{
    // A repeat comes from a key that was already down, so it does not spoil a tap of Fn.
    if (m_fnPressed && !event.autoRepeat)
        m_otherInputInCurrentPress = true;
    // Esc is decided before the capture check, so an intercepted Esc still cancels while a
    // shortcut is being captured.
    if (event.keyCode == KeyCode::escape) {
        if (!state.escInterception)
            return KeyDisposition::Pass;
        post(&HotkeyManager::onCancel);
        return KeyDisposition::Swallow;
    }
    if (state.captureActive || event.autoRepeat)
        return globeRule(event.keyCode);
    if (state.shortcut.matches(event.keyCode, event.flags)) {
        // Noted even when the debounce below drops the trigger: the press is swallowed either way,
        // so its release must be swallowed too.
        m_secondaryShortcutKeyUpToConsume = event.keyCode;
        const double now = m_clock.uptime();
        // After a trigger at 10.00 s, a press at 10.10 s is swallowed without starting anything,
        // while one at 10.25 s fires, since 0.25 exceeds 0.18.
        if (now - m_lastSecondaryTriggerUptime > secondaryDebounce.count()) {
            m_lastSecondaryTriggerUptime = now;
            // Keeps the coming release of Fn from being read as a tap, which would toggle the
            // recording that was just started.
            if (state.shortcut.fn)
                m_fnShortcutTriggeredInCurrentPress = true;
            fireStartRecording(state);
        }
        return KeyDisposition::Swallow;
    }
    return globeRule(event.keyCode);
}

KeyDisposition HotkeyManager::handleKeyUp(const GlobalKeyEvent& event, const Snapshot& state)
{
    if (event.keyCode == KeyCode::escape)
        return state.escInterception ? KeyDisposition::Swallow : KeyDisposition::Pass;
    if (state.captureActive)
        return globeRule(event.keyCode);
    // An empty optional equals no key code, so this matches only after a swallowed press, and the
    // reset limits it to one release.
    if (m_secondaryShortcutKeyUpToConsume == event.keyCode) {
        m_secondaryShortcutKeyUpToConsume.reset();
        return KeyDisposition::Swallow;
    }
    return globeRule(event.keyCode);
}

bool HotkeyManager::handleFlagsChanged(const GlobalKeyEvent& event, const Snapshot& state)
{
    const bool fnDown = (event.flags & KeyFlag::function) != 0;
    // A capture fires nothing and leaves the press state untouched; flag changes are still
    // consumed while Fn is down or was down before.
    if (state.captureActive)
        return fnDown || m_fnPressed;

    const bool modifierDown = secondaryModifierDown(event.flags, state.shortcut);
    if (fnDown != m_fnPressed) {
        // Both the press and the release restart the window that globeRule() measures.
        m_lastFnEventUptime = m_clock.uptime();
        m_fnPressed = fnDown;
        if (fnDown) {
            m_fnShortcutTriggeredInCurrentPress = false;
            m_otherInputInCurrentPress = false;
            // A modifier held before Fn counts as already seen, so the branch for a held Fn does
            // not take it for a new press.
            m_secondaryModifierPressedInCurrentPress = modifierDown;
            // Queued before any start below, so the press callback reaches the main thread ahead
            // of onStartRecording.
            post(&HotkeyManager::onFnPressed);
            if (modifierDown) {
                const double now = m_clock.uptime();
                if (now - m_lastSecondaryTriggerUptime > secondaryDebounce.count()) {
                    m_lastSecondaryTriggerUptime = now;
                    m_fnShortcutTriggeredInCurrentPress = true;
                    fireStartRecording(state);
                }
            }
        } else {
            // Both flags are copied before they are cleared for the next press. Fn alone gives a
            // tap; Fn with A gives nothing; Fn with the shortcut's modifier has already fired, so
            // its release is silent.
            const bool triggered = m_fnShortcutTriggeredInCurrentPress;
            const bool usedAsModifier = m_otherInputInCurrentPress;
            m_fnShortcutTriggeredInCurrentPress = false;
            m_secondaryModifierPressedInCurrentPress = false;
            m_otherInputInCurrentPress = false;
            if (!triggered && !usedAsModifier) {
                if (state.startKeyHandler)
                    state.startKeyHandler();
                post(&HotkeyManager::onFnReleased);
            } else if (usedAsModifier && !triggered)
                qCDebug(lcHotkey, "HotkeyManager dictation key used as a modifier");
        }
        return true;
    }
    if (!fnDown)
        return false;

    // Fn held: another modifier changed.
    if (event.flags & deviceBit(event.keyCode))
        m_otherInputInCurrentPress = true;
    // Fires on the change from up to down, and at most once in a Fn press. If the debounce drops
    // it, the modifier has still been counted as other input, so the release of Fn is no tap
    // either.
    const bool wasDown = m_secondaryModifierPressedInCurrentPress;
    m_secondaryModifierPressedInCurrentPress = modifierDown;
    if (modifierDown && !wasDown && !m_fnShortcutTriggeredInCurrentPress) {
        const double now = m_clock.uptime();
        if (now - m_lastSecondaryTriggerUptime > secondaryDebounce.count()) {
            m_lastSecondaryTriggerUptime = now;
            m_fnShortcutTriggeredInCurrentPress = true;
            fireStartRecording(state);
        }
    }
    return true;
}

bool HotkeyManager::secondaryModifierDown(quint64 flags,
                                          const SecondaryRecordingShortcut& shortcut) const
{
    // For a shortcut on left Shift, left Shift sets both required bits and matches; right Shift
    // sets the general flag alone and does not.
    if (!shortcut.fn)
        return false;
    const quint64 required = leftModifierBit(shortcut.keyCode);
    return required != 0 && (flags & required) == required;
}

KeyDisposition HotkeyManager::globeRule(qint64 keyCode) const
{
    // Swallows a Globe key event that closely follows a Fn change. After a Fn change at 20.0 s,
    // Globe at 20.3 s is swallowed and at 20.5 s it passes; a negative elapsed time passes as
    // well.
    if (keyCode != KeyCode::globe)
        return KeyDisposition::Pass;
    const double elapsed = m_clock.uptime() - m_lastFnEventUptime;
    return elapsed >= 0 && elapsed <= globeWindow.count() ? KeyDisposition::Swallow
                                                          : KeyDisposition::Pass;
}

void HotkeyManager::fireStartRecording(const Snapshot& state)
{
    // Runs at once on the calling thread, ahead of the queued callback, which has to wait for the
    // main thread's event loop.
    if (state.startKeyHandler)
        state.startKeyHandler();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onStartRecording)
                onStartRecording(RecordingStartShortcut::FnSecondary);
        },
        Qt::QueuedConnection);
}

void HotkeyManager::post(std::function<void()> HotkeyManager::*callback)
{
    // The member is looked up when the queued call runs, not when it is posted, so clearing a
    // callback on the main thread also silences calls already waiting. Qt drops the pending calls
    // if this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, callback] {
            if (const auto& function = this->*callback)
                function();
        },
        Qt::QueuedConnection);
}

} // namespace velliper
