/*
 * Holds back XKB map notices from Qt when they match a recently announced key range and no window
 * of the process has the focus. expectChange() records a range with a deadline;
 * nativeEventFilter() compares incoming notices with the records still in date. The mutex guards
 * that list because the two can run on different threads. A range must be announced before its
 * request is sent, or the notice could arrive first and pass through.
 */
#include "platform/x11/X11SpareKeyFilter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace velliper::x11 {

namespace {

// XKB's map notice as the server sends it (the client's byte order).
struct MapNotice
{
    // Order and widths must follow the wire layout, because isNoticeOfChange() copies the raw
    // bytes straight over this struct.
    std::uint8_t type;
    std::uint8_t xkbType;
    std::uint16_t sequence;
    std::uint32_t time;
    std::uint8_t deviceId;
    std::uint8_t pointerButtonActions;
    std::uint16_t changed;
    std::uint8_t minKeyCode;
    std::uint8_t maxKeyCode;
    std::uint8_t firstType;
    std::uint8_t typeCount;
    std::uint8_t firstKeySym;
    std::uint8_t keySymCount;
    std::uint8_t firstKeyAction;
    std::uint8_t keyActionCount;
    std::uint8_t firstKeyBehavior;
    std::uint8_t keyBehaviorCount;
    std::uint8_t firstKeyExplicit;
    std::uint8_t keyExplicitCount;
    std::uint8_t firstModifierMapKey;
    std::uint8_t modifierMapKeyCount;
    std::uint8_t firstVirtualModifierMapKey;
    std::uint8_t virtualModifierMapKeyCount;
    std::uint16_t virtualModifiers;
    std::uint16_t pad;
};
static_assert(sizeof(MapNotice) == 32);

// XKB's wire values (XKB.h), kept here so that no X header reaches Qt's.
constexpr std::uint8_t kMapNotify = 1;
constexpr std::uint16_t kKeyTypes = 1 << 0;
constexpr std::uint16_t kKeySyms = 1 << 1;
constexpr std::uint16_t kModifierMap = 1 << 2;
constexpr std::uint16_t kExplicitComponents = 1 << 3;
constexpr std::uint16_t kKeyActions = 1 << 4;
constexpr std::uint16_t kKeyBehaviors = 1 << 5;
constexpr std::uint16_t kVirtualMods = 1 << 6;
constexpr std::uint16_t kVirtualModMap = 1 << 7;

// How long the notice of an announced change may take to reach the GUI thread.
constexpr std::chrono::seconds kNoticeGrace {2};
// More announced spans than are ever in use at once; the oldest goes first.
constexpr size_t kMostExpected = 32;

} // namespace

X11SpareKeyFilter::X11SpareKeyFilter()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application && QGuiApplication::platformName() == QLatin1String("xcb")
        && application->thread() == QThread::currentThread()) {
        application->installNativeEventFilter(this);
        m_installed = true;
    }
}

X11SpareKeyFilter::~X11SpareKeyFilter()
{
    // The application can be gone before the filter is, so its instance is looked up again instead
    // of being kept as a pointer.
    if (m_installed) {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }
}

void X11SpareKeyFilter::expectChange(int xkbEventBase, int lowest, int highest)
{
    // An event base or key outside 1-255, or a reversed range, is ignored; its notices then reach
    // Qt as usual.
    if (xkbEventBase <= 0 || xkbEventBase >= 256 || lowest <= 0 || lowest > highest
        || highest >= 256)
        return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    // An equal range is removed before it is appended again, so a repeat renews the deadline and
    // the list stays ordered oldest first.
    std::erase_if(m_expected, [&](const Expected& expected) {
        return expected.until < now
            || (expected.xkbEventBase == xkbEventBase && expected.lowest == lowest
                && expected.highest == highest);
    });
    if (m_expected.size() >= kMostExpected)
        m_expected.erase(m_expected.begin());
    m_expected.push_back({xkbEventBase, lowest, highest, now + kNoticeGrace});
}

bool X11SpareKeyFilter::isNoticeOfChange(const unsigned char* bytes, int lowest, int highest)
{
    MapNotice notice;
    std::memcpy(&notice, bytes, sizeof notice);
    if (notice.xkbType != kMapNotify || !(notice.changed & kKeySyms))
        return false;
    // Key types and virtual modifiers can alter how keys outside the range behave, so Qt has to
    // hear of them.
    if (notice.changed & (kKeyTypes | kVirtualMods))
        return false;
    // The count includes the first key: first 200 with count 5 ends at 204, which matches only the
    // range 200 to 204.
    if (notice.firstKeySym != lowest || notice.firstKeySym + notice.keySymCount - 1 != highest)
        return false;
    // A part passes when its flag is unset or its count is zero, as its first key then says
    // nothing. For the range 200 to 204, first 201 with count 2 passes and first 204 with count 2
    // does not, since it ends at 205.
    const auto inside = [&](std::uint16_t part, std::uint8_t first, std::uint8_t count) {
        return !(notice.changed & part) || count == 0
            || (first >= lowest && first + count - 1 <= highest);
    };
    return inside(kKeyActions, notice.firstKeyAction, notice.keyActionCount)
        && inside(kKeyBehaviors, notice.firstKeyBehavior, notice.keyBehaviorCount)
        && inside(kExplicitComponents, notice.firstKeyExplicit, notice.keyExplicitCount)
        && inside(kModifierMap, notice.firstModifierMapKey, notice.modifierMapKeyCount)
        && inside(kVirtualModMap, notice.firstVirtualModifierMapKey,
                  notice.virtualModifierMapKeyCount);
}

bool X11SpareKeyFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* bytes = static_cast<const unsigned char*>(message);
    // Rejects most events before taking the lock. Other events can hold the same value in this
    // byte, so the event code in byte 0 is still compared below.
    if (bytes[1] != kMapNotify)
        return false;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
        // Not one notice per change: one per keyboard device the change reached, the core
        // keyboard's twice.
        const bool announced
            = std::any_of(m_expected.begin(), m_expected.end(), [&](const Expected& expected) {
                  // The top bit marks an event sent by another client and is masked off to leave
                  // the event code.
                  return expected.until >= now && (bytes[0] & 0x7f) == expected.xkbEventBase
                      && isNoticeOfChange(bytes, expected.lowest, expected.highest);
              });
        if (!announced)
            return false;
    }
    // True keeps the event from Qt. The focus is read when the notice is handled, not when the
    // change was announced.
    return !QGuiApplication::focusWindow();
}

} // namespace velliper::x11
