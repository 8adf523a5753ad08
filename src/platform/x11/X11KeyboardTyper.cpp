#include "platform/x11/X11KeyboardTyper.h"

#include "foundation/Logging.h"
#include "foundation/ThreadExecutor.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Handles.h"
#include "platform/x11/X11SpareKeyFilter.h"
#include "platform/x11/X11TerminalClasses.h"

#include <QHash>
#include <QSysInfo>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace velliper::x11 {

namespace {

// Unicode keysyms: Latin-1 characters are their own keysyms, everything else is offset.
constexpr unsigned long kUnicodeKeysymOffset = 0x1000000;

std::optional<KeySym> keysymForCodePoint(char32_t codePoint)
{
    if (codePoint == U'\t')
        return XK_Tab;
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0) || codePoint > 0x10ffff)
        return std::nullopt;
    if (codePoint <= 0xff)
        return KeySym(codePoint);
    return KeySym(kUnicodeKeysymOffset + codePoint);
}

void freeKeyboard(XkbDescPtr xkb)
{
    XkbFreeKeyboard(xkb, 0, True);
}
using UniqueXkbDesc = UniqueHandle<XkbDescRec, freeKeyboard>;

struct Key
{
    KeyCode keycode = 0;
    bool shift = false;
};

} // namespace

// One connection, used by one typing call at a time.
class X11KeyboardTyper::Session
{
public:
    Session(UniqueDisplay display, const Configuration& configuration, X11SpareKeyFilter* filter)
        : m_display(std::move(display))
        , m_configuration(configuration)
        , m_filter(filter)
        , m_root(DefaultRootWindow(m_display.get()))
    {
        Display* display_ = m_display.get();
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(display_, &opcode, &m_xkbEventBase, &error, &major, &minor))
            m_xkbEventBase = 0;
        m_wmProtocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        m_wmPing = XInternAtom(display_, "_NET_WM_PING", False);
        m_wmPid = XInternAtom(display_, "_NET_WM_PID", False);
        // Clients answer pings on the root window, for substructure listeners (GTK) or for
        // structure listeners (Qt).
        XSelectInput(display_, m_root, StructureNotifyMask | SubstructureNotifyMask);
        XSync(display_, False);
    }

    bool typeLines(const QStringList& lines, const std::stop_token& stop)
    {
        if (!waitForModifiersReleased()) {
            qCWarning(lcProcessing, "[Processing] insert.keys modifier keys stay down; not typing");
            return false;
        }
        if (!someWindowTakesKeys()) {
            qCWarning(lcProcessing, "[Processing] insert.keys no window has the keyboard focus");
            return false;
        }
        m_clientAnswersPings = true;
        readKeyboard();
        const bool typed = typeSteps(lines, stop);
        // The server has made every key event, with the Caps Lock and group state it had then:
        // putting those back now changes none of them.
        XSync(m_display.get(), False);
        restoreLocks();
        XSync(m_display.get(), False);
        if (!typed && stop.stop_requested())
            qCInfo(lcProcessing, "[Processing] insert.keys stopped on request");
        return typed;
    }

    // The spares still carry characters of the last call until the focused client has read its
    // keys (it reads the map again when it sees the change, and an empty spare would type
    // nothing); this waits for that and empties them.
    bool hasSparesToGiveBack() const { return m_sparesUsed > 0; }
    void giveBackSpares()
    {
        if (m_sparesUsed == 0)
            return;
        synchronizeWithFocusedClient();
        setSpares(0, m_sparesUsed, [](size_t) { return KeySym(NoSymbol); });
        m_sparesUsed = 0;
        XSync(m_display.get(), False);
    }

    // The focused client has handled the keys sent before, as far as X can tell. Its answer to a
    // ping means it has read them, but a client may answer in the same pass of its event loop
    // that only then hands the keys on (Qt: to its input method context); the answer to a second
    // ping comes after that pass.
    void waitUntilKeysHandled()
    {
        synchronizeWithFocusedClient();
        synchronizeWithFocusedClient();
    }

    // The top-level client window of the focus carries the class of a terminal emulator.
    bool focusIsTerminal()
    {
        bool terminal = false;
        focusOrAncestor([&](Window window) {
            XClassHint hint {};
            if (!XGetClassHint(m_display.get(), window, &hint))
                return false;
            const XMemory<char> name(hint.res_name);
            const XMemory<char> className(hint.res_class);
            terminal = isTerminalWindowClass(QString::fromLocal8Bit(hint.res_name),
                                             QString::fromLocal8Bit(hint.res_class));
            return true;
        });
        return terminal;
    }

    bool focusIsInThisProcess()
    {
        const QByteArray host = QSysInfo::machineHostName().toLocal8Bit();
        return focusOrAncestor([&](Window window) {
                   std::optional<qint64> pid = cardinalProperty(window, m_wmPid);
                   if (pid != qint64(getpid()))
                       return false;
                   XTextProperty machine {};
                   if (!XGetWMClientMachine(m_display.get(), window, &machine))
                       return true;
                   const XMemory<unsigned char> owned(machine.value);
                   return QByteArray(reinterpret_cast<const char*>(machine.value),
                                     qsizetype(machine.nitems))
                       == host;
               })
            != None;
    }

private:
    std::optional<qint64> cardinalProperty(Window window, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(m_display.get(), window, property, 0, 1, False,
                                              XA_CARDINAL, &type, &format, &count, &after, &data);
        const XMemory<unsigned char> owned(data);
        if (status != Success || type != XA_CARDINAL || format != 32 || count != 1 || !data)
            return std::nullopt;
        return qint64(*reinterpret_cast<const unsigned long*>(data));
    }

    bool typeSteps(const QStringList& lines, const std::stop_token& stop)
    {
        // The whole text first, so that spares can be given the characters ahead in one go.
        std::vector<KeySym> steps; // NoSymbol: the line break
        for (qsizetype i = 0; i < lines.size(); ++i) {
            for (char32_t codePoint : lines[i].toUcs4()) {
                // Control characters have no key; they are left out.
                if (const auto keysym = keysymForCodePoint(codePoint))
                    steps.push_back(*keysym);
            }
            if (i + 1 < lines.size())
                steps.push_back(NoSymbol);
        }
        for (size_t at = 0; at < steps.size(); ++at) {
            if (stop.stop_requested())
                return false;
            const bool typed
                = steps[at] == NoSymbol ? pressKey({m_returnKeycode, true}) : typeKeysym(steps, at);
            if (!typed)
                return false;
        }
        return true;
    }

    // Keys sent while no window has the focus are lost without a trace; the caller must learn
    // that nothing arrived. With the focus on the root the window under the pointer gets them.
    bool someWindowTakesKeys()
    {
        Display* display = m_display.get();
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == None)
            return false;
        if (focus != PointerRoot && focus != m_root)
            return true;
        Window root = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int buttons = 0;
        XQueryPointer(display, m_root, &root, &child, &rootX, &rootY, &x, &y, &buttons);
        return child != None;
    }

    // Modifier keys the user still holds, except the lock keys.
    bool modifiersDown()
    {
        UniqueModifierMap map(XGetModifierMapping(m_display.get()));
        char keys[32] = {};
        XQueryKeymap(m_display.get(), keys);
        for (int modifier = 0; modifier < 8; ++modifier) {
            if (modifier == LockMapIndex || modifier == Mod2MapIndex)
                continue;
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
                if (code != 0 && ((keys[code / 8] >> (code % 8)) & 1))
                    return true;
            }
        }
        return false;
    }

    bool waitForModifiersReleased()
    {
        const auto deadline
            = std::chrono::steady_clock::now() + m_configuration.modifierReleaseWait;
        while (modifiersDown()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The keys of the map's first group, the spare keycodes, and a plain keyboard state: Caps
    // Lock off and the first group, so that every key types what the map says.
    void readKeyboard()
    {
        Display* display = m_display.get();
        giveBackSpares(); // normally done already, after the last call
        m_keys.clear();
        m_spares.clear();
        m_assigned.clear();
        m_sparesUsed = 0;
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        int perCode = 0;
        XMemory<KeySym> map(
            XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode));
        for (int code = minCode; code <= maxCode && map; ++code) {
            const KeySym* symbols = map.get() + (code - minCode) * perCode;
            const bool empty = std::all_of(symbols, symbols + perCode,
                                           [](KeySym keysym) { return keysym == NoSymbol; });
            if (empty) {
                if (int(m_spares.size()) < m_configuration.maximumSpareKeycodes)
                    m_spares.push_back(KeyCode(code));
                continue;
            }
            for (int level = 0; level < 2 && level < perCode; ++level) {
                if (symbols[level] != NoSymbol && !m_keys.contains(symbols[level]))
                    m_keys.insert(symbols[level], {KeyCode(code), level == 1});
            }
        }
        // The key maps as XKB holds them: the spares are changed there, all in one request, and
        // given back exactly as they were.
        m_original.reset(XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd));
        m_working.reset(XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd));
        if (!m_original || !m_working)
            m_spares.clear();
        m_shiftKeycode = XKeysymToKeycode(display, XK_Shift_L);
        m_returnKeycode = XKeysymToKeycode(display, XK_Return);

        XkbStateRec state {};
        XkbGetState(display, XkbUseCoreKbd, &state);
        m_savedGroup = state.locked_group;
        m_savedCapsLock = (state.locked_mods & LockMask) != 0;
        if (m_savedCapsLock)
            XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
        if (m_savedGroup != 0)
            XkbLockGroup(display, XkbUseCoreKbd, 0);
    }

    void restoreLocks()
    {
        Display* display = m_display.get();
        if (m_savedCapsLock)
            XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
        if (m_savedGroup != 0)
            XkbLockGroup(display, XkbUseCoreKbd, m_savedGroup);
    }

    bool pressKey(Key key)
    {
        Display* display = m_display.get();
        if (key.keycode == 0 || (key.shift && m_shiftKeycode == 0))
            return false;
        if (key.shift)
            XTestFakeKeyEvent(display, m_shiftKeycode, True, CurrentTime);
        XTestFakeKeyEvent(display, key.keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, key.keycode, False, CurrentTime);
        if (key.shift)
            XTestFakeKeyEvent(display, m_shiftKeycode, False, CurrentTime);
        XSync(display, False);
        return true;
    }

    bool typeKeysym(const std::vector<KeySym>& steps, size_t at)
    {
        const KeySym keysym = steps[at];
        if (const auto found = m_keys.constFind(keysym); found != m_keys.constEnd())
            return pressKey(*found);
        if (m_spares.empty()) {
            qCWarning(lcProcessing, "[Processing] insert.keys no spare keycode to type with");
            return false;
        }
        auto assigned = std::find(m_assigned.begin(), m_assigned.end(), keysym);
        if (assigned == m_assigned.end()) {
            if (m_assigned.size() == m_spares.size()) {
                // Every spare carries a character of this batch: the focused client must have
                // read the batch's keys before the spares change meaning.
                synchronizeWithFocusedClient();
                m_assigned.clear();
            }
            assignAhead(steps, at);
            assigned = std::find(m_assigned.begin(), m_assigned.end(), keysym);
        }
        return pressKey({m_spares[size_t(assigned - m_assigned.begin())], false});
    }

    // Gives the free spares the characters without a key of the text from `at` on, in the order
    // they come. Every map change makes each client re-read the whole keymap, which costs far
    // more than a key, so the spares change together rather than one per character.
    void assignAhead(const std::vector<KeySym>& steps, size_t at)
    {
        const size_t first = m_assigned.size();
        for (size_t i = at; i < steps.size() && m_assigned.size() < m_spares.size(); ++i) {
            const KeySym keysym = steps[i];
            if (keysym == NoSymbol || m_keys.contains(keysym)
                || std::find(m_assigned.begin(), m_assigned.end(), keysym) != m_assigned.end())
                continue;
            m_assigned.push_back(keysym);
        }
        setSpares(first, m_assigned.size(), [this](size_t index) { return m_assigned[index]; });
        m_sparesUsed = std::max(m_sparesUsed, m_assigned.size());
    }

    // Gives the spares [from, to) their symbols (NoSymbol: what they had before typing) in one
    // request that carries the keys between them unchanged.
    template<typename SymbolAt>
    void setSpares(size_t from, size_t to, SymbolAt symbolAt)
    {
        if (from >= to)
            return;
        XkbDescPtr working = m_working.get();
        const XkbDescPtr original = m_original.get();
        KeyCode lowest = m_spares[from], highest = m_spares[from];
        for (size_t i = from; i < to; ++i) {
            const KeyCode code = m_spares[i];
            lowest = std::min(lowest, code);
            highest = std::max(highest, code);
            XkbSymMapRec& entry = working->map->key_sym_map[code];
            if (const KeySym keysym = symbolAt(i); keysym != NoSymbol) {
                KeySym* symbols = XkbResizeKeySyms(working, code, 1);
                if (!symbols)
                    continue;
                symbols[0] = keysym;
                entry.kt_index[0] = XkbOneLevelIndex;
                entry.group_info = XkbSetNumGroups(0, 1);
                entry.width = 1;
            } else {
                const XkbSymMapRec& was = original->map->key_sym_map[code];
                const int count = XkbKeyNumSyms(original, code);
                KeySym* symbols = XkbResizeKeySyms(working, code, count);
                if (!symbols)
                    continue;
                std::copy_n(XkbKeySymsPtr(original, code), count, symbols);
                std::copy_n(was.kt_index, XkbNumKbdGroups, entry.kt_index);
                entry.group_info = was.group_info;
                entry.width = was.width;
            }
        }
        XkbMapChangesRec changes {};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = lowest;
        changes.num_key_syms = highest - lowest + 1;
        if (m_filter)
            m_filter->expectChange(m_xkbEventBase, lowest, highest);
        XkbChangeMap(m_display.get(), working, &changes);
    }

    // The window with the focus, or its nearest ancestor, that `matches`; None when none does.
    template<typename Matches>
    Window focusOrAncestor(Matches matches)
    {
        Window window = None;
        int revert = 0;
        XGetInputFocus(m_display.get(), &window, &revert);
        while (window != None && window != PointerRoot && window != m_root) {
            if (matches(window))
                return window;
            window = parentOf(window);
        }
        return None;
    }

    // The top-level window of the focused client that answers pings, or none.
    Window pingableFocusWindow()
    {
        return focusOrAncestor([this](Window window) {
            Atom* protocols = nullptr;
            int count = 0;
            if (!XGetWMProtocols(m_display.get(), window, &protocols, &count))
                return false;
            const XMemory<Atom> owned(protocols);
            return std::find(protocols, protocols + count, m_wmPing) != protocols + count;
        });
    }

    // None when the window is gone.
    Window parentOf(Window window)
    {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(m_display.get(), window, &root, &parent, &children, &childCount))
            return None;
        const XMemory<Window> ownedChildren(children);
        return parent;
    }

    // Waits until the focused client has read every event sent before: it answers a ping only
    // after the keys and map changes queued ahead of it. Without a client that answers, waits
    // the configured time instead.
    void synchronizeWithFocusedClient()
    {
        Display* display = m_display.get();
        // A client that let one ping go unanswered in this call is not asked again: every further
        // batch would wait the whole time-out for it.
        const Window client = m_clientAnswersPings ? pingableFocusWindow() : None;
        if (client != None) {
            const long token = ++m_pingToken;
            XEvent ping {};
            ping.xclient.type = ClientMessage;
            ping.xclient.window = client;
            ping.xclient.message_type = m_wmProtocols;
            ping.xclient.format = 32;
            ping.xclient.data.l[0] = long(m_wmPing);
            ping.xclient.data.l[1] = token;
            ping.xclient.data.l[2] = long(client);
            XSendEvent(display, client, False, NoEventMask, &ping);
            XFlush(display);
            if (waitForPong(token))
                return;
            m_clientAnswersPings = false;
            qCWarning(lcProcessing, "[Processing] insert.keys focused client did not answer");
        }
        std::this_thread::sleep_for(m_configuration.unansweredClientWait);
    }

    bool waitForPong(long token)
    {
        Display* display = m_display.get();
        const auto deadline = std::chrono::steady_clock::now() + m_configuration.pingTimeout;
        while (true) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.window == m_root
                    && Atom(event.xclient.data.l[0]) == m_wmPing
                    && event.xclient.data.l[1] == token) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd descriptor {ConnectionNumber(display), POLLIN, 0};
            poll(&descriptor, 1, int(left.count()));
        }
    }

    UniqueDisplay m_display;
    const Configuration& m_configuration;
    X11SpareKeyFilter* m_filter; // may be null
    int m_xkbEventBase = 0;
    Window m_root;
    Atom m_wmProtocols = None;
    Atom m_wmPing = None;
    Atom m_wmPid = None;
    long m_pingToken = 0;
    bool m_clientAnswersPings = true;
    QHash<KeySym, Key> m_keys;
    std::vector<KeyCode> m_spares;
    UniqueXkbDesc m_original; // the key maps before typing
    UniqueXkbDesc m_working; // the key maps with the spares as they are now
    // The keysyms the spares carry now, in spare order.
    std::vector<KeySym> m_assigned;
    // Spares that carried a character during this call, from the first.
    size_t m_sparesUsed = 0;
    KeyCode m_shiftKeycode = 0;
    KeyCode m_returnKeycode = 0;
    int m_savedGroup = 0;
    bool m_savedCapsLock = false;
};

X11KeyboardTyper::X11KeyboardTyper()
    : X11KeyboardTyper(Configuration {})
{ }

X11KeyboardTyper::X11KeyboardTyper(Configuration configuration)
    : m_configuration(configuration)
    , m_filter(std::make_unique<X11SpareKeyFilter>())
    , m_thread(std::make_unique<ThreadExecutor>(u"com.norvessa.velliper.mac.x11-typing"_s))
{ }

// The thread goes first: it still gives the spares back, on the session it is destroyed before.
X11KeyboardTyper::~X11KeyboardTyper()
{
    m_thread.reset();
}

X11KeyboardTyper::Session* X11KeyboardTyper::session()
{
    if (!m_session) {
        if (UniqueDisplay display = openSessionDisplay())
            m_session
                = std::make_unique<Session>(std::move(display), m_configuration, m_filter.get());
    }
    return m_session.get();
}

bool X11KeyboardTyper::isAvailable()
{
    return m_thread->sync([this] { return session() != nullptr; });
}

bool X11KeyboardTyper::focusIsTerminal()
{
    return m_thread->sync([this] {
        Session* typing = session();
        return typing && typing->focusIsTerminal();
    });
}

bool X11KeyboardTyper::focusIsInThisProcess()
{
    return m_thread->sync([this] {
        Session* typing = session();
        return typing && typing->focusIsInThisProcess();
    });
}

bool X11KeyboardTyper::typeLines(const QStringList& lines, std::stop_token stop)
{
    return m_thread->sync([this, &lines, &stop] {
        Session* typing = session();
        if (!typing)
            return false;
        const bool typed = typing->typeLines(lines, stop);
        // After the call has returned: the caller does not wait for the focused client.
        if (typing->hasSparesToGiveBack())
            m_thread->post([this] { m_session->giveBackSpares(); });
        return typed;
    });
}

void X11KeyboardTyper::afterKeysHandled(std::function<void()> action)
{
    m_thread->post([this, action = std::move(action)] {
        if (Session* typing = session())
            typing->waitUntilKeysHandled();
        action();
    });
}

void X11KeyboardTyper::waitUntilIdle()
{
    m_thread->sync([] {});
}

} // namespace velliper::x11
