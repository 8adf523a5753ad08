/*
 * Checks the codec that turns lists of pronunciation aliases, each a list of pinyin syllables,
 * into compact JSON text and back. Cleaning is part of both directions, so a bad alias is neither
 * written nor read. Text that cannot be used decodes to an empty list instead of raising an error.
 */
#include "core/DictionaryPronunciationAliasCodec.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;
using Codec = DictionaryPronunciationAliasCodec;

namespace {

TEST(PronunciationAliasCodecTest, SyllableValidity)
{
    // The check expects normalized text: ü must already be v, and a capital, a tone digit or a
    // space makes a syllable invalid. An initial alone, such as zh, is no syllable.
    for (const char16_t* valid : {u"zhuang", u"lv", u"nve", u"yue", u"er", u"a", u"o", u"wai",
                                  u"yi", u"wu", u"ren", u"ei", u"van", u"shuang"})
        EXPECT_TRUE(Codec::isValidPinyinSyllable(QStringView(valid)))
            << QString::fromUtf16(valid).toStdString();
    for (const char16_t* invalid : {u"ng", u"m", u"hm", u"zh", u"zhuangg", u"", u"Zhang",
                                    u"l\u00fc", u"ren1", u"re n", u"xyz"})
        EXPECT_FALSE(Codec::isValidPinyinSyllable(QStringView(invalid)))
            << QString::fromUtf16(invalid).toStdString();
}

TEST(PronunciationAliasCodecTest, NormalizeCleansDropsAndCaps)
{
    const PronunciationAliasList input {
        {u" Ren"_s, u"GONG "_s}, // cleaned
        {u"ren"_s, u"g0ng"_s}, // one bad syllable drops the alias
        {}, // empty alias dropped
        {u"ren"_s, u"gong"_s}, // repeat of the first
        {u"zhi"_s, u"neng"_s},
    };
    // Repeats are found after cleaning, since the first and fourth alias differ as written.
    EXPECT_EQ(Codec::normalize(input),
              (PronunciationAliasList {{u"ren"_s, u"gong"_s}, {u"zhi"_s, u"neng"_s}}));

    PronunciationAliasList ten;
    const QStringList syllables {u"a"_s,  u"ba"_s, u"ca"_s, u"da"_s, u"fa"_s,
                                 u"ga"_s, u"ha"_s, u"ka"_s, u"la"_s, u"ma"_s};
    for (const auto& s : syllables)
        ten << QStringList {s};
    const auto kept = Codec::normalize(ten);
    // Of the ten aliases the first eight stay, in their order, so la and ma are lost.
    ASSERT_EQ(kept.size(), 8);
    EXPECT_EQ(kept.front(), QStringList {u"a"_s});
    EXPECT_EQ(kept.back(), QStringList {u"ka"_s});
}

TEST(PronunciationAliasCodecTest, EncodeWritesCompactJsonOrNothing)
{
    EXPECT_EQ(Codec::encode({{u"ren"_s, u"gong"_s, u"zhi"_s, u"neng"_s}}),
              uR"([["ren","gong","zhi","neng"]])"_s);
    EXPECT_EQ(Codec::encode({}), QString());
    // When every alias is dropped the text is empty, not "[]".
    EXPECT_EQ(Codec::encode({{u"x1"_s}, {}}), QString());
}

TEST(PronunciationAliasCodecTest, DecodeGivesNothingForUnusableText)
{
    for (const QString& text :
         {QString(), u"  \n"_s, u"[]"_s, uR"({"a":1})"_s, u"not json"_s, uR"([["ren",1]])"_s,
          uR"([["ren",null]])"_s, uR"(["ren"])"_s, uR"([["ren"]] trailing)"_s})
        EXPECT_TRUE(Codec::decode(text).isEmpty()) << text.toStdString();
}

TEST(PronunciationAliasCodecTest, DecodeCleansForeignTextAndRoundTrips)
{
    EXPECT_EQ(Codec::decode(uR"(  [[" REN","Gong"],["x9"],["ren","gong"]] )"_s),
              (PronunciationAliasList {{u"ren"_s, u"gong"_s}}));

    const PronunciationAliasList list {{u"ren"_s, u"gong"_s}, {u"lv"_s}};
    const QString text = Codec::encode(list);
    EXPECT_EQ(Codec::decode(text), list);
    // Encoding a decoded text gives the same text again, so reading and saving does not alter what
    // is stored.
    EXPECT_EQ(Codec::encode(Codec::decode(text)), text);
}

} // namespace
