/*
 * Checks the text form of UUIDs in both directions: uuidString() and newUuidString() write 36
 * characters, upper case unless lower is asked for, and parseUuid() reads them back. The parser
 * takes either case, even mixed, but no braces, spaces, prefixes or other layouts. Random ids go
 * through a full round trip, while the parser's limits are a table of texts.
 */
#include "foundation/Uuid.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velliper;

namespace {

const QUuid kSample = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));

} // namespace

TEST(UuidString, UpperByDefaultLowerOnRequest)
{
    // QUuid::fromString gives a null id for text it cannot read, so a mistyped sample stops here
    // instead of failing the comparisons below.
    ASSERT_FALSE(kSample.isNull());
    EXPECT_EQ(uuidString(kSample), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(uuidString(kSample, UuidCase::Lower),
              QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    // A null id is still written out in full as zeros, not as an empty string.
    EXPECT_EQ(uuidString(QUuid()), QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

TEST(UuidString, NewIdsAreRandomVersion4AndRoundTrip)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString upper = newUuidString();
        ASSERT_EQ(upper, upper.toUpper());
        ASSERT_EQ(upper.size(), 36);
        const auto parsed = parseUuid(upper);
        // Has to stop the test, because the next lines dereference the optional.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->version(), QUuid::Random);
        EXPECT_EQ(uuidString(*parsed), upper);
        seen.insert(upper);
    }
    // The set drops duplicates, so it holds 200 entries only if no id came up twice.
    EXPECT_EQ(seen.size(), 200);
    const QString lower = newUuidString(UuidCase::Lower);
    EXPECT_EQ(lower, lower.toLower());
}

namespace {

struct ParseCase
{
    const char* text;
    bool valid;
};

void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class ParseUuid : public ::testing::TestWithParam<ParseCase>
{
};

} // namespace

TEST_P(ParseUuid, AcceptsOnlyTheCanonicalFormInEitherCase)
{
    const ParseCase& c = GetParam();
    // Decoded as UTF-8 so that the full-width digit in the table reaches the parser as one
    // character.
    const auto parsed = parseUuid(QString::fromUtf8(c.text));
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
        EXPECT_EQ(uuidString(*parsed, UuidCase::Lower), QString::fromUtf8(c.text).toLower());
    }
}

// Several refused rows keep the right length of 36, so a length check alone would not pass: the
// hyphen one place early (0f8fad5-bd9cb), the underscore for a hyphen, the g, the z and the plus
// sign. Others keep the digits and change only what surrounds or separates them.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseUuid,
    ::testing::Values(ParseCase {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
                      ParseCase {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
                      ParseCase {"0f8FAD5b-D9cb-469F-a165-70867728950E", true},
                      ParseCase {"00000000-0000-0000-0000-000000000000", true},
                      ParseCase {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
                      ParseCase {"", false},
                      ParseCase {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
                      ParseCase {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
                      ParseCase {"0f8fad5b-d9cb-469f-a165-70867728950e ", false},
                      ParseCase {"0f8fad5bd9cb469fa16570867728950e", false},
                      ParseCase {"0f8fad5b-d9cb-469f-a165-70867728950", false},
                      ParseCase {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
                      ParseCase {"0f8fad5-bd9cb-469f-a165-70867728950e", false},
                      ParseCase {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
                      ParseCase {"0g8fad5b-d9cb-469f-a165-70867728950e", false},
                      ParseCase {"0f8fad5b-d9cb-469f-a165-7086772895+e", false},
                      ParseCase {"0f8fad5b-d9cb-469f-a165-70867728950z", false},
                      // Full-width digits are not hex digits.
                      ParseCase {"０f8fad5b-d9cb-469f-a165-70867728950e", false},
                      ParseCase {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false}));
