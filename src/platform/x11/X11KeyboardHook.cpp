/*
 * Watches keys and mouse buttons across the X session on a thread of its own and can hold chosen
 * keys back from other programs. Raw XInput2 events report the transitions, while passive grabs
 * freeze the keyboard until a grabbed key is swallowed or replayed. Both paths share m_keys and
 * m_pending, so that one transition reaches the handler once. The outer class guards its settings
 * with a mutex and passes work to Session through ThreadExecutor; Session has no lock because its
 * methods run on that thread. Whatever waits for the server there must be followed by drain().
 */
#include "platform/x11/X11KeyboardHook.h"

#include "foundation/Logging.h"
#include "foundation/ThreadExecutor.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Handles.h"
#include "platform/x11/X11KeyState.h"
#include "platform/x11/X11KeyTable.h"
#include "platform/x11/X11Keymap.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper::x11 {

namespace {

// Caps Lock and Num Lock do not change what a shortcut means; each grab is repeated for them.
constexpr unsigned int kIgnoredLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Keycode and exact modifier mask together identify a grab; regrab() compares them to see what
// changed.
struct Grab
{
    int keycode;
    unsigned int modifiers;
    friend bool operator==(const Grab&, const Grab&) = default;
};

} // namespace

class X11KeyboardHook::Session
{
public:
    Session(UniqueDisplay display, int xinputOpcode, qint64 dictationKeyCode)
        : m_display(std::move(display))
        , m_xinputOpcode(xinputOpcode)
        , m_root(DefaultRootWindow(m_display.get()))
    {
        Display* display_ = m_display.get();
        m_keys.setDictationKeyCode(dictationKeyCode);

        // Raw events are delivered to root windows only, whichever window has the focus, so the
        // selection is made on the root.
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
        XISetMask(mask, XI_RawButtonPress);
        XIEventMask eventMask {XIAllMasterDevices, int(sizeof mask), mask};
        XISelectEvents(display_, m_root, &eventMask, 1);

        // A held grabbed key then repeats as presses without the releases in between.
        Bool detectable = False;
        XkbSetDetectableAutoRepeat(display_, True, &detectable);
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        XkbQueryExtension(display_, &opcode, &m_xkbEventBase, &error, &major, &minor);
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);

        rebuildCodes();
        refreshModifierMap();
        // 32 bytes hold one bit per keycode: keycode 38 is bit 6 of byte 4. The events were
        // selected before this snapshot, so a key that changes in between is in both, and m_keys
        // ignores a transition it already knows.
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        std::bitset<X11KeyState::keycodeCount> down;
        for (int code = 0; code < X11KeyState::keycodeCount; ++code)
            down[size_t(code)] = (keys[code / 8] >> (code % 8)) & 1;
        m_keys.resetDownKeys(down);
        XSync(display_, False);

        // Created and destroyed on the hook's thread, with the session.
        m_notifier
            = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { drain(); });
        // Events read during the set-up sit in Xlib's queue and no longer make the socket
        // readable. No handler is set yet, so they only update the key state.
        drain();
    }

    ~Session()
    {
        // Goes first because its callback uses `this` and the display.
        m_notifier.reset();
        for (const Grab& grab : m_grabs)
            XUngrabKey(m_display.get(), grab.keycode, grab.modifiers, m_root);
        XSync(m_display.get(), False);
    }

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // A grab waits for the server's answer, and the events read with it are already off the
    // socket, where the notifier would never see them: a grabbed key among them would keep the
    // keyboard frozen for good. They are handled before the thread goes back to its loop.
    void setDictationKeyCode(qint64 keyCode)
    {
        m_keys.setDictationKeyCode(keyCode);
        regrab();
        drain();
    }

    void setSwallowable(const QList<SwallowableKey>& keys)
    {
        m_swallowable = keys;
        regrab();
        drain();
    }

    void flush()
    {
        // The round trip brings in the events the server produced before it, and drain() then
        // handles them.
        XSync(m_display.get(), False);
        drain();
    }

private:
    void drain()
    {
        Display* display = m_display.get();
        // Runs until the queue is empty, because one read of the socket can bring several events
        // and the notifier fires only for unread bytes. It also picks up what a regrab() inside
        // dispatch() has read.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            dispatch(event);
        }
    }

    void dispatch(XEvent& event)
    {
        if (event.type == GenericEvent && event.xcookie.extension == m_xinputOpcode) {
            // The payload of a generic event has to be fetched apart and given back with
            // XFreeEventData().
            if (XGetEventData(m_display.get(), &event.xcookie)) {
                onRawEvent(*static_cast<const XIRawEvent*>(event.xcookie.data));
                XFreeEventData(m_display.get(), &event.xcookie);
            }
        } else if (event.type == KeyPress || event.type == KeyRelease) {
            onGrabbedKey(event.xkey);
        } else if (event.type == MappingNotify) {
            // Xlib caches the mapping; without this the later keysym lookups would use the old
            // layout.
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingModifier)
                refreshModifierMap();
            // Only marked here: the next key event does the rebuild, so a burst of notices costs
            // one rebuild and one regrab.
            m_codesStale = true;
        } else if (event.type == m_xkbEventBase) {
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (xkb.any.xkb_type == XkbMapNotify)
                XkbRefreshKeyboardMapping(const_cast<XkbMapNotifyEvent*>(&xkb.map));
            if (xkb.any.xkb_type == XkbMapNotify || xkb.any.xkb_type == XkbNewKeyboardNotify) {
                refreshModifierMap();
                m_codesStale = true;
            }
        }
    }

    KeyDisposition handle(const GlobalKeyEvent& event)
    {
        return m_handler ? m_handler(event) : KeyDisposition::Pass;
    }

    void refreshCodesIfStale()
    {
        if (!m_codesStale)
            return;
        m_codesStale = false;
        rebuildCodes();
        // A grabbed key may have moved to another keycode.
        regrab();
    }

    void onRawEvent(const XIRawEvent& raw)
    {
        if (raw.evtype == XI_RawButtonPress) {
            // Buttons are observed only: they are not grabbed, so the handler's answer is dropped.
            handle({GlobalKeyEvent::Type::ButtonDown, raw.detail, m_keys.flags(), false});
            return;
        }
        refreshCodesIfStale();
        const int keycode = raw.detail;
        const bool press = raw.evtype == XI_RawKeyPress;
        // Empty when onGrabbedKey() has already taken this transition into m_keys. It is empty for
        // a keycode outside 0 to 255 too, which keeps the m_pending index below in range.
        const auto event = press ? m_keys.press(keycode) : m_keys.release(keycode);
        if (!event)
            return;
        const KeyDisposition disposition = handle(*event);
        // The grab, if one fires for this key, applies the same answer, even once the grab has
        // been released meanwhile: the grabbed event is still on its way to us.
        if (isGrabbed(keycode))
            m_pending[size_t(keycode)] = Pending {press, disposition};
        else
            m_pending[size_t(keycode)].reset();
    }

    // Only grabbed keys, and every key while one of our grabs is active, arrive here; the
    // keyboard is frozen until we answer.
    void onGrabbedKey(const XKeyEvent& key)
    {
        refreshCodesIfStale();
        const int keycode = int(key.keycode);
        const bool press = key.type == KeyPress;
        std::optional<KeyDisposition> disposition;
        auto& pending = m_pending[size_t(keycode)];
        // The direction has to match, so that an answer stored for a press is not applied to the
        // release. For a grabbed key whose raw press was answered Swallow, the grabbed press finds
        // {true, Swallow} here and the handler is not asked again.
        const bool answeredWhileGrabbed = pending && pending->press == press;
        if (answeredWhileGrabbed) {
            disposition = pending->disposition;
        } else {
            // Raw events do not reach the grabbing client while its grab is active, and repeats
            // have none at all.
            std::optional<GlobalKeyEvent> event;
            // With detectable auto-repeat, a press of a key that is already down is a repeat.
            if (press)
                event = m_keys.isDown(keycode) ? m_keys.repeat(keycode) : m_keys.press(keycode);
            else
                event = m_keys.release(keycode);
            if (event)
                disposition = handle(*event);
        }
        // An answer serves one event; the next press or release needs its own.
        pending.reset();
        // Without an answer, as for a repeated modifier, `disposition` is empty, which does not
        // equal Swallow, so the key is replayed. So is a key that came here only because another
        // key's grab was active.
        const bool swallow = disposition == KeyDisposition::Swallow
            && (answeredWhileGrabbed || isGrabbed(keycode));
        // SyncKeyboard drops this event and freezes again at the next one. ReplayKeyboard ends the
        // grab and lets the server process the key as if this grab had not caught it.
        XAllowEvents(m_display.get(), swallow ? SyncKeyboard : ReplayKeyboard, key.time);
        XFlush(m_display.get());
    }

    bool isGrabbed(int keycode) const
    {
        return std::any_of(m_grabs.begin(), m_grabs.end(),
                           [keycode](const Grab& grab) { return grab.keycode == keycode; });
    }

    void rebuildCodes()
    {
        const KeymapOriginalCodes codes = keymapOriginalCodes(m_display.get());
        for (int code = 0; code < X11KeyState::keycodeCount; ++code)
            m_keys.setOriginalCode(code, codes[code]);
    }

    void refreshModifierMap() { m_modifierMap.reset(XGetModifierMapping(m_display.get())); }

    // The X modifier bit that a keycode sets, or 0.
    unsigned int modifierMaskOf(int keycode) const
    {
        // Keycode 0 fills the unused slots of the modifier map, so looking it up would match the
        // first empty slot.
        if (!m_modifierMap || keycode == 0)
            return 0;
        const int perModifier = m_modifierMap->max_keypermod;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                // The map is 8 rows of `perModifier` keycodes. With 4 per row, index 9 is in row
                // 2, which gives 1 << 2, ControlMask.
                if (m_modifierMap->modifiermap[modifier * perModifier + i] == keycode)
                    return 1u << modifier;
            }
        }
        return 0;
    }

    int keycodeOf(qint64 originalCode) const
    {
        // The Fn code has no keysym. In a shortcut it stands for the dictation key, just as
        // X11KeyState reports that key as Fn.
        if (originalCode == KeyCode::function)
            originalCode = m_keys.dictationKeyCode();
        const auto keysym = X11KeyTable::keysymForKeyCode(originalCode);
        // XKeysymToKeycode() gives 0 when no key carries the symbol, the same value as for a code
        // without a keysym.
        return keysym ? XKeysymToKeycode(m_display.get(), *keysym) : 0;
    }

    // The X modifier masks a shortcut modifier may arrive as (its left and right keys).
    std::vector<unsigned int> masksOf(std::initializer_list<qint64> keys) const
    {
        std::vector<unsigned int> masks;
        for (qint64 key : keys) {
            // A key that sets no modifier bit gives mask 0, so the shortcut is grabbed without it
            // and the handler decides from the flags. Left and right Shift normally share
            // ShiftMask and give one entry.
            const unsigned int mask = modifierMaskOf(keycodeOf(key));
            if (std::find(masks.begin(), masks.end(), mask) == masks.end())
                masks.push_back(mask);
        }
        return masks;
    }

    std::vector<Grab> grabsFor(const SwallowableKey& key) const
    {
        const int keycode = keycodeOf(key.keyCode);
        if (keycode == 0) {
            qCWarning(lcHotkey) << "HotkeyManager no key to hold back for key code" << key.keyCode;
            return {};
        }
        // AnyModifier matches the lock states as well, so one grab is enough.
        if (key.anyModifiers)
            return {{keycode, AnyModifier}};
        // Starts with one empty combination, since combine() multiplies and an empty list would
        // stay empty. For Shift (1) plus Option with its left key on Mod1 (8) and its right on
        // Mod5 (128), the result is 9 and 129; the four lock states then make 8 grabs, 9 becoming
        // 9, 11, 25 and 27.
        std::vector<unsigned int> combinations {0};
        auto combine = [&combinations](const std::vector<unsigned int>& masks) {
            std::vector<unsigned int> next;
            for (unsigned int base : combinations) {
                for (unsigned int mask : masks)
                    next.push_back(base | mask);
            }
            combinations = std::move(next);
        };
        if (key.flags & KeyFlag::function)
            combine(masksOf({KeyCode::function}));
        if (key.flags & KeyFlag::shift)
            combine(masksOf({KeyCode::leftShift, KeyCode::rightShift}));
        if (key.flags & KeyFlag::control)
            combine(masksOf({KeyCode::leftControl, KeyCode::rightControl}));
        if (key.flags & KeyFlag::option)
            combine(masksOf({KeyCode::leftOption, KeyCode::rightOption}));
        if (key.flags & KeyFlag::command)
            combine(masksOf({KeyCode::leftCommand, KeyCode::rightCommand}));
        std::vector<Grab> grabs;
        for (unsigned int modifiers : combinations) {
            for (unsigned int locks : kIgnoredLockCombinations) {
                const Grab grab {keycode, modifiers | locks};
                if (std::find(grabs.begin(), grabs.end(), grab) == grabs.end())
                    grabs.push_back(grab);
            }
        }
        return grabs;
    }

    void regrab()
    {
        std::vector<Grab> wanted;
        for (const SwallowableKey& key : std::as_const(m_swallowable)) {
            for (const Grab& grab : grabsFor(key)) {
                if (std::find(wanted.begin(), wanted.end(), grab) == wanted.end())
                    wanted.push_back(grab);
            }
        }
        Display* display = m_display.get();
        // Grabs found in both lists are left alone, so only the differences reach the server.
        for (const Grab& grab : m_grabs) {
            if (std::find(wanted.begin(), wanted.end(), grab) == wanted.end())
                XUngrabKey(display, grab.keycode, grab.modifiers, m_root);
        }
        xcb_connection_t* connection = XGetXCBConnection(display);
        std::vector<Grab> placed;
        for (const Grab& grab : wanted) {
            if (std::find(m_grabs.begin(), m_grabs.end(), grab) != m_grabs.end()) {
                placed.push_back(grab);
                continue;
            }
            XFlush(display);
            // Made through xcb because the error of this very request can be fetched below,
            // whereas Xlib passes errors to a process-wide handler. The synchronous keyboard mode
            // is what freezes the keyboard until XAllowEvents().
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(
                connection, 0, m_root, uint16_t(grab.modifiers), xcb_keycode_t(grab.keycode),
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                // Another client (a window manager binding) holds the key: it reaches that
                // client, and the hotkey is only observed.
                qCWarning(lcHotkey)
                    << "HotkeyManager cannot hold back keycode" << grab.keycode << "modifiers"
                    << grab.modifiers << "error" << error->error_code;
                std::free(error);
                continue;
            }
            placed.push_back(grab);
        }
        // A refused grab is left out, so the next regrab() tries it again.
        m_grabs = std::move(placed);
        XFlush(display);
    }

    struct Pending
    {
        bool press;
        KeyDisposition disposition;
    };

    // Declared first: m_root is initialised from it, and it is destroyed last.
    UniqueDisplay m_display;
    int m_xinputOpcode = 0;
    // Matches no event type until XkbQueryExtension() fills in the real base.
    int m_xkbEventBase = -1;
    Window m_root = None;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Handler m_handler;
    X11KeyState m_keys;
    bool m_codesStale = false;
    UniqueModifierMap m_modifierMap;
    std::array<std::optional<Pending>, X11KeyState::keycodeCount> m_pending;
    std::vector<Grab> m_grabs;
    QList<SwallowableKey> m_swallowable;
};

X11KeyboardHook::X11KeyboardHook()
    : X11KeyboardHook(Configuration {})
{ }

X11KeyboardHook::X11KeyboardHook(Configuration configuration)
    : m_dictationKeyCode(configuration.dictationKeyCode)
{ }

X11KeyboardHook::~X11KeyboardHook()
{
    stop();
}

bool X11KeyboardHook::start(Handler handler, QString* error)
{
    // Held while waiting for the hook's thread. The handler runs on that thread, so it must not
    // call methods of this class, which take the same mutex.
    std::lock_guard lock(m_mutex);
    if (m_session) {
        // Already running: only the handler is replaced, with no new connection or thread.
        m_thread->sync([&] { m_session->setHandler(std::move(handler)); });
        return true;
    }
    int xinputOpcode = 0;
    // Opened before the thread is made, so a failure leaves neither thread nor session behind.
    UniqueDisplay display = openSessionDisplay(error, &xinputOpcode);
    if (!display)
        return false;
    m_thread = std::make_unique<ThreadExecutor>(u"com.norvessa.velliper.mac.x11-keys"_s);
    // Built on the hook's thread because a QSocketNotifier works in the thread that creates it.
    // The handler is set before setSwallowable(), whose drain() may already deliver keys.
    m_session = m_thread->sync([&] {
        auto session
            = std::make_shared<Session>(std::move(display), xinputOpcode, m_dictationKeyCode);
        session->setHandler(std::move(handler));
        session->setSwallowable(m_swallowable);
        return session;
    });
    return true;
}

void X11KeyboardHook::stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_session)
        return;
    // Reset over there because ~Session deletes the notifier; the thread is ended only afterwards.
    m_thread->sync([this] { m_session.reset(); });
    m_thread.reset();
}

bool X11KeyboardHook::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_session != nullptr;
}

void X11KeyboardHook::setSwallowableKeys(const QList<SwallowableKey>& keys)
{
    std::lock_guard lock(m_mutex);
    if (m_swallowable == keys)
        return;
    // Kept without a session too, for the next start().
    m_swallowable = keys;
    // Posted rather than waited for, so the caller does not wait for the grabs' round trips. The
    // task holds its own reference to the session and its own copy of the keys.
    if (m_session)
        m_thread->post([session = m_session, keys] { session->setSwallowable(keys); });
}

void X11KeyboardHook::setDictationKeyCode(qint64 keyCode)
{
    std::lock_guard lock(m_mutex);
    m_dictationKeyCode = keyCode;
    if (m_session)
        m_thread->post([session = m_session, keyCode] { session->setDictationKeyCode(keyCode); });
}

qint64 X11KeyboardHook::dictationKeyCode() const
{
    std::lock_guard lock(m_mutex);
    return m_dictationKeyCode;
}

void X11KeyboardHook::flush()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
        if (!session)
            return;
        m_thread->sync([&session] { session->flush(); });
    }
}

} // namespace velliper::x11
