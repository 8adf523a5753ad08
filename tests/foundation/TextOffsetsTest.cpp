/*
 * Checks the conversions between UTF-16 offsets, code point offsets and user-perceived character
 * offsets. One short mixed string serves nearly all cases, because its emoji and its accented
 * letter make the three counts differ. Tables cover the positions within the text, and separate
 * tests cover offsets outside it and the empty string.
 */
#include "foundation/TextOffsets.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

// "a😀北e\u0301!": 6 code points in 7 UTF-16 units and 5 characters (e + accent is one).
const QString kMixed = u"a😀北e\u0301!"_s;

struct OffsetCase
{
    qsizetype codePoints;
    qsizetype utf16;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages.
void PrintTo(const OffsetCase& c, std::ostream* os)
{
    *os << c.codePoints << " code points, " << c.utf16 << " UTF-16";
}

class CodePointOffsets : public ::testing::TestWithParam<OffsetCase>
{
};

TEST_P(CodePointOffsets, ConvertBothWays)
{
    EXPECT_EQ(utf16OffsetFromCodePoints(kMixed, GetParam().codePoints), GetParam().utf16);
    EXPECT_EQ(codePointOffsetFromUtf16(kMixed, GetParam().utf16), GetParam().codePoints);
}

// UTF-16 offset 2 is absent because it does not survive the round trip: it lies inside the emoji
// and gives code point 2, which converts back to 3.
INSTANTIATE_TEST_SUITE_P(Mixed, CodePointOffsets,
                         ::testing::Values(OffsetCase {0, 0}, OffsetCase {1, 1}, OffsetCase {2, 3},
                                           OffsetCase {3, 4}, OffsetCase {4, 5}, OffsetCase {5, 6},
                                           OffsetCase {6, 7}));

TEST(CodePointOffsets, ClampToTheText)
{
    EXPECT_EQ(utf16OffsetFromCodePoints(kMixed, 40), 7);
    EXPECT_EQ(utf16OffsetFromCodePoints(kMixed, -3), 0);
    // Offsets past the end clamp to the length in the target's own unit: 6 code points here, 7
    // UTF-16 units above.
    EXPECT_EQ(codePointOffsetFromUtf16(kMixed, 99), 6);
    EXPECT_EQ(codePointOffsetFromUtf16(kMixed, -1), 0);
    // Inside the surrogate pair of the emoji the pair counts as one code point.
    EXPECT_EQ(codePointOffsetFromUtf16(kMixed, 2), 2);
}

struct GraphemeCase
{
    // down and up differ only where utf16 falls inside a character: 5 lies between e (at 4) and
    // its accent, so it gives 3 or 4.
    qsizetype utf16;
    qsizetype down;
    qsizetype up;
};

void PrintTo(const GraphemeCase& c, std::ostream* os)
{
    *os << "UTF-16 " << c.utf16;
}

class GraphemeOffsets : public ::testing::TestWithParam<GraphemeCase>
{
};

TEST_P(GraphemeOffsets, RoundInsideACharacter)
{
    EXPECT_EQ(graphemeOffsetFromUtf16(kMixed, GetParam().utf16, GraphemeRounding::Down),
              GetParam().down);
    EXPECT_EQ(graphemeOffsetFromUtf16(kMixed, GetParam().utf16, GraphemeRounding::Up),
              GetParam().up);
}

INSTANTIATE_TEST_SUITE_P(Mixed, GraphemeOffsets,
                         ::testing::Values(GraphemeCase {0, 0, 0}, GraphemeCase {1, 1, 1},
                                           GraphemeCase {2, 1, 2}, // inside the emoji
                                           GraphemeCase {3, 2, 2}, GraphemeCase {4, 3, 3},
                                           GraphemeCase {5, 3, 4}, // between e and its accent
                                           GraphemeCase {6, 4, 4}, GraphemeCase {7, 5, 5},
                                           GraphemeCase {30, 5, 5}));

TEST(GraphemeOffsets, CharacterPositionsToUtf16)
{
    // Offsets 2 and 5 are skipped, since they lie inside the emoji and the accented e; the last
    // entry is the end of the text.
    const qsizetype expected[] = {0, 1, 3, 4, 6, 7};
    for (qsizetype i = 0; i < 6; ++i)
        EXPECT_EQ(utf16OffsetFromGraphemes(kMixed, i), expected[i]) << i;
    EXPECT_EQ(utf16OffsetFromGraphemes(kMixed, 9), 7);
    EXPECT_EQ(utf16OffsetFromGraphemes(kMixed, -1), 0);
    EXPECT_EQ(utf16OffsetFromGraphemes(QString(), 2), 0);
    EXPECT_EQ(graphemeOffsetFromUtf16(QString(), 2), 0);
}

} // namespace
