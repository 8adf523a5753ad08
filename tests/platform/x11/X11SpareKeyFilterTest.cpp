// Which XKB map notices the process keeps from its own GUI toolkit while the typer uses spares:
// the ones of the changes the typer announced, and no other.
#include "platform/x11/X11SpareKeyFilter.h"

#include "support/NamedCases.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace velliper::x11 {
namespace {

constexpr std::uint8_t kMapNotify = 1;
constexpr std::uint8_t kStateNotify = 2;
enum Part : std::uint16_t {
    Types = 1 << 0,
    Syms = 1 << 1,
    ModMap = 1 << 2,
    Explicit = 1 << 3,
    Actions = 1 << 4,
    Behaviors = 1 << 5,
    VirtualMods = 1 << 6,
};

// A notice as the server sends it; each part's range as (first key, count).
struct Range
{
    std::uint8_t first = 0;
    std::uint8_t count = 0;
};

struct NoticeCase : test::NamedCase
{
    std::uint8_t xkbType;
    std::uint16_t changed;
    Range syms;
    Range actions;
    Range explicitComponents;
    Range modMap;
    bool kept; // as the notice of a change of the keys 200..210
};

std::array<unsigned char, 32> notice(const NoticeCase& c)
{
    std::array<unsigned char, 32> bytes {};
    bytes[0] = 85; // XKB's event code on some server
    bytes[1] = c.xkbType;
    std::memcpy(&bytes[10], &c.changed, 2);
    bytes[16] = c.syms.first;
    bytes[17] = c.syms.count;
    bytes[18] = c.actions.first;
    bytes[19] = c.actions.count;
    bytes[22] = c.explicitComponents.first;
    bytes[23] = c.explicitComponents.count;
    bytes[24] = c.modMap.first;
    bytes[25] = c.modMap.count;
    return bytes;
}

class MapNotices : public ::testing::TestWithParam<NoticeCase>
{
};

TEST_P(MapNotices, AreTheTyperChangesOnlyWhenTheyCoverItsKeysExactly)
{
    EXPECT_EQ(X11SpareKeyFilter::isNoticeOfChange(notice(GetParam()).data(), 200, 210),
              GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Typer, MapNotices,
    ::testing::Values(
        NoticeCase {{"TheWholeChange"}, kMapNotify, Syms, {200, 11}, {}, {}, {}, true},
        NoticeCase {{"SymsActionsAndExplicit"},
                    kMapNotify,
                    Syms | Actions | Explicit,
                    {200, 11},
                    {203, 2},
                    {203, 2},
                    {},
                    true},
        NoticeCase {
            {"EmptyModMapPart"}, kMapNotify, Syms | ModMap, {200, 11}, {}, {}, {0, 0}, true},
        // The spares need not be neighbours: another program's change of a key between them.
        NoticeCase {{"OneKeyInsideTheChange"}, kMapNotify, Syms, {205, 1}, {}, {}, {}, false},
        NoticeCase {{"SymsPastTheChange"}, kMapNotify, Syms, {205, 10}, {}, {}, {}, false},
        NoticeCase {{"SymsBeforeTheChange"}, kMapNotify, Syms, {38, 1}, {}, {}, {}, false},
        NoticeCase {{"ActionsOnly"}, kMapNotify, Actions, {}, {203, 2}, {}, {}, false},
        NoticeCase {
            {"ActionsOutside"}, kMapNotify, Syms | Actions, {200, 11}, {24, 1}, {}, {}, false},
        NoticeCase {
            {"ModMapOutside"}, kMapNotify, Syms | ModMap, {200, 11}, {}, {}, {50, 1}, false},
        NoticeCase {{"KeyTypes"}, kMapNotify, Syms | Types, {200, 11}, {}, {}, {}, false},
        NoticeCase {
            {"VirtualModifiers"}, kMapNotify, Syms | VirtualMods, {200, 11}, {}, {}, {}, false},
        NoticeCase {{"NothingChanged"}, kMapNotify, 0, {}, {}, {}, {}, false},
        NoticeCase {{"StateNotice"}, kStateNotify, Syms, {200, 11}, {}, {}, {}, false}),
    test::CaseName());

// An announced change keeps back its own notices, however many (one per keyboard device), from
// the XKB of the typer's server, and no other.
TEST(SpareKeyFilter, KeepsBackTheNoticesOfAnAnnouncedChangeOnly)
{
    X11SpareKeyFilter filter;
    const auto filtered = [&](NoticeCase c, unsigned char eventCode = 85) {
        auto bytes = notice(c);
        bytes[0] = eventCode;
        return filter.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), bytes.data(),
                                        nullptr);
    };
    const NoticeCase own {{"own"}, kMapNotify, Syms, {200, 11}, {}, {}, {}, true};
    const NoticeCase foreign {{"foreign"}, kMapNotify, Syms, {205, 1}, {}, {}, {}, false};
    EXPECT_FALSE(filtered(own)) << "nothing was announced";

    filter.expectChange(85, 200, 210);
    EXPECT_FALSE(filtered(foreign));
    EXPECT_FALSE(filtered(own, 86)) << "another extension's event";
    EXPECT_TRUE(filtered(own));
    EXPECT_TRUE(filtered(own)) << "the same change, as a device following the keyboard had it";
    EXPECT_FALSE(filtered(foreign));
}

} // namespace
} // namespace velliper::x11
