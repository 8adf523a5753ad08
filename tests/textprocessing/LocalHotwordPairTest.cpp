/*
 * Checks which texts isAllowedAutoHotwordText accepts and how a LocalHotwordPair travels to JSON
 * and back. The parameterised cases run one text each through the static rule. The plain tests
 * encode a pair, compare the bytes and decode it again, then feed the decoders incomplete objects
 * and a mixed list, which have to throw JsonDecodingError.
 */
#include "textprocessing/LocalHotwordPair.h"

#include "foundation/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

struct AllowedTextCase
{
    QString text;
    bool allowed;
};

// GoogleTest finds this through the parameter's namespace and uses it to print a failing case as
// its text instead of a dump of bytes.
void PrintTo(const AllowedTextCase& c, std::ostream* os)
{
    *os << '"' << c.text.toStdString() << '"';
}

class AllowedAutoHotwordText : public ::testing::TestWithParam<AllowedTextCase>
{
};

TEST_P(AllowedAutoHotwordText, JudgesOneCharacterByItsFirstScalar)
{
    EXPECT_EQ(LocalHotwordPair::isAllowedAutoHotwordText(GetParam().text), GetParam().allowed)
        << GetParam().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AllowedAutoHotwordText,
    ::testing::Values(AllowedTextCase {u"A"_s, false}, AllowedTextCase {u"z"_s, false},
                      AllowedTextCase {u"中"_s, false}, AllowedTextCase {u"   "_s, false},
                      AllowedTextCase {u""_s, false}, AllowedTextCase {u" 中\n"_s, false},
                      AllowedTextCase {u"1"_s, true}, AllowedTextCase {u"。"_s, true},
                      AllowedTextCase {u"、"_s, true}, AllowedTextCase {u"ab"_s, true},
                      AllowedTextCase {u"北京"_s, true},
                      // Beyond U+9FFF: an extension-B ideograph and a kana are allowed alone.
                      AllowedTextCase {u"𠀀"_s, true}, AllowedTextCase {u"あ"_s, true},
                      // A letter with a combining accent is still one character.
                      AllowedTextCase {u"e\u0301"_s, false}));

TEST(LocalHotwordPair, EncodesPatternBeforeReplacement)
{
    const LocalHotwordPair pair {u"北经"_s, u"北京"_s};
    // Comparing bytes makes the key order part of the check; comparing two JSON objects would not.
    EXPECT_EQ(json::toCompactBytes(pair.toJson()),
              QByteArray(R"({"pattern":"北经","replacement":"北京"})"));
    EXPECT_EQ(LocalHotwordPair::fromJson(pair.toJson()), pair);
}

TEST(LocalHotwordPair, DecodingNeedsBothStrings)
{
    const auto object
        = [](const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); };
    EXPECT_THROW(LocalHotwordPair::fromJson(object(R"({"pattern":"北经"})")), JsonDecodingError);
    EXPECT_THROW(LocalHotwordPair::fromJson(object(R"({"pattern":"北经","replacement":3})")),
                 JsonDecodingError);
    // One bad element fails the whole list: the first object is valid, yet the 7 makes the call
    // throw rather than return one pair.
    EXPECT_THROW(LocalHotwordPair::listFromJson(
                     QJsonDocument::fromJson(R"([{"pattern":"a","replacement":"b"},7])").array()),
                 JsonDecodingError);
    // An unknown key is ignored, and the order of the keys has no effect on decoding.
    const auto extra = LocalHotwordPair::fromJson(
        object(R"({"replacement":"北京","other":1,"pattern":"北经"})"));
    EXPECT_EQ(extra, (LocalHotwordPair {u"北经"_s, u"北京"_s}));
}

} // namespace
