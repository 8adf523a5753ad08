/*
 * Checks by a table that normalize() keeps ASCII letters in lower case, writes ü as v and drops
 * everything else.
 */
#include "core/PinyinCandidateResolver.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

TEST(PinyinCandidateResolverTest, NormalizeKeepsLowerCaseAsciiLettersWithUmlautAsV)
{
    struct Case
    {
        QString input;
        QString expected;
    };
    // The decomposed cases need a u and its marks to be judged together: neither may leave a plain
    // u behind.
    const Case cases[] = {
        {u"Wo De Di Zhi 1!"_s, u"wodedizhi"_s},
        {u"L\u00dc XING"_s, u"lvxing"_s},
        {u"lu\u0308"_s, u"lv"_s}, // decomposed ü
        {u"l\u01da"_s, u"l"_s}, // ǚ is not ü
        {u"lu\u0308\u030c"_s, u"l"_s}, // nor decomposed
        {u"北京 Beijing"_s, u"beijing"_s},
        {u"北京"_s, QString()},
        {u"\uff21\uff22\uff23"_s, QString()}, // full-width
        {u"Ni Hao!\r\n😀"_s, u"nihao"_s},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        const QString once = PinyinCandidateResolver::normalize(c.input);
        EXPECT_EQ(once, c.expected) << c.input.toStdString();
        // Normalizing a result again must change nothing.
        EXPECT_EQ(PinyinCandidateResolver::normalize(once), once);
    }
}

} // namespace
