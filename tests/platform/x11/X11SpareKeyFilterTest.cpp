// Which XKB map notices the process keeps from its own GUI toolkit while the typer uses spares.
#include "platform/x11/X11SpareKeyFilter.h"

#include "support/NamedCases.h"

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
    bool kept; // with the spares at 200..210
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

TEST_P(MapNotices, AreKeptOnlyWhenTheyChangeSpareKeysAlone)
{
    EXPECT_EQ(X11SpareKeyFilter::changesOnlyKeys(notice(GetParam()).data(), 200, 210),
              GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Typer, MapNotices,
    ::testing::Values(
        NoticeCase {{"SymsOfSpares"}, kMapNotify, Syms, {200, 4}, {}, {}, {}, true},
        NoticeCase {{"WholeSpan"}, kMapNotify, Syms, {200, 11}, {}, {}, {}, true},
        NoticeCase {{"SymsActionsAndExplicit"},
                    kMapNotify,
                    Syms | Actions | Explicit,
                    {203, 2},
                    {203, 2},
                    {203, 2},
                    {},
                    true},
        NoticeCase {{"EmptyModMapPart"}, kMapNotify, Syms | ModMap, {205, 1}, {}, {}, {0, 0}, true},
        NoticeCase {{"SymsPastTheSpan"}, kMapNotify, Syms, {205, 10}, {}, {}, {}, false},
        NoticeCase {{"SymsBeforeTheSpan"}, kMapNotify, Syms, {38, 1}, {}, {}, {}, false},
        NoticeCase {
            {"ActionsOutside"}, kMapNotify, Syms | Actions, {200, 2}, {24, 1}, {}, {}, false},
        NoticeCase {{"ModMapOutside"}, kMapNotify, Syms | ModMap, {200, 2}, {}, {}, {50, 1}, false},
        NoticeCase {{"KeyTypes"}, kMapNotify, Syms | Types, {200, 2}, {}, {}, {}, false},
        NoticeCase {
            {"VirtualModifiers"}, kMapNotify, Syms | VirtualMods, {200, 2}, {}, {}, {}, false},
        NoticeCase {{"NothingChanged"}, kMapNotify, 0, {}, {}, {}, {}, false},
        NoticeCase {{"StateNotice"}, kStateNotify, Syms, {200, 2}, {}, {}, {}, false}),
    test::CaseName());

} // namespace
} // namespace velliper::x11
