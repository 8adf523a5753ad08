/*
 * Checks three groups of text helpers: trimming, splitting into grapheme clusters, and fixed-point
 * number formatting. The cluster tests compare the pieces, their count, and prefixes and suffixes
 * cut by cluster. The formatting tests take printf in a private C locale as their reference, then
 * repeat the comparison with a German locale in force. That last test changes state of the whole
 * process and puts both locales back to C at its end.
 */
#include "foundation/Text.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <locale.h>

using namespace velliper;

// ---- trimmedNonEmpty ------------------------------------------------------------------------

TEST(TrimmedNonEmpty, TrimsOrGivesNothing)
{
    EXPECT_EQ(trimmedNonEmpty(QStringLiteral("  你好 \n")), QStringLiteral("你好"));
    EXPECT_EQ(trimmedNonEmpty(QStringLiteral("a b")), QStringLiteral("a b"));
    // Text that is nothing but white space gives nullopt rather than an empty string, as a null
    // QString does.
    EXPECT_EQ(trimmedNonEmpty(QStringLiteral("\t\r\n ")), std::nullopt);
    EXPECT_EQ(trimmedNonEmpty(QString()), std::nullopt);
    // The ideographic space is white space too.
    EXPECT_EQ(trimmedNonEmpty(QStringLiteral("\u3000好\u3000")), QStringLiteral("好"));
}

// ---- grapheme clusters ----------------------------------------------------------------------

namespace {

struct GraphemeCase
{
    // Becomes part of the test's name through the generator below, so it has to be unique and free
    // of spaces and punctuation.
    const char* name;
    QString text;
    QStringList clusters;
};

QString u(const char16_t* text)
{
    // Called without a length, fromUtf16 reads up to the terminating zero, so the text must be
    // zero-terminated.
    return QString::fromUtf16(text);
}

// Four emoji of two UTF-16 units each plus three zero-width joiners: 11 units that must stay one
// cluster.
const QString family = u(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
const QString rainbowFlag = u(u"\U0001F3F3\uFE0F\u200D\U0001F308");
// A flag is a pair of regional indicators, here C and N, each taking two UTF-16 units.
const QString flagCN = u(u"\U0001F1E8\U0001F1F3");
const QString flagJP = u(u"\U0001F1EF\U0001F1F5");
const QString thumbsUpDark = u(u"\U0001F44D\U0001F3FF");
const QString eAcute = u(u"e\u0301");
// Three combining marks follow one base letter, so a split that takes at most one mark would fail.
const QString aStacked = u(u"a\u0308\u0323\u0301");
const QString hangulJamo = u(u"\u1100\u1161\u11A8"); // 각 as conjoining jamo
const QString keycap = u(u"1\uFE0F\u20E3");
const QString crlf = QStringLiteral("\r\n");

class Graphemes : public ::testing::TestWithParam<GraphemeCase>
{
};

} // namespace

TEST_P(Graphemes, SplitsIntoUserPerceivedCharacters)
{
    const GraphemeCase& c = GetParam();
    EXPECT_EQ(graphemeClusters(c.text), c.clusters);
    // The count must agree with the split, including 0 for the empty string.
    EXPECT_EQ(graphemeCount(c.text), c.clusters.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Graphemes,
    ::testing::Values(
        GraphemeCase {"Empty", QString(), {}},
        GraphemeCase {"Ascii", QStringLiteral("ab"), {QStringLiteral("a"), QStringLiteral("b")}},
        GraphemeCase {"Cjk",
                      QStringLiteral("语音输入"),
                      {QStringLiteral("语"), QStringLiteral("音"), QStringLiteral("输"),
                       QStringLiteral("入")}},
        // A character outside the BMP is one cluster of two UTF-16 units.
        GraphemeCase {"CjkExtensionB", u(u"\U00020000x"), {u(u"\U00020000"), QStringLiteral("x")}},
        GraphemeCase {"ZwjFamily", family + QStringLiteral("!"), {family, QStringLiteral("!")}},
        GraphemeCase {"ZwjFlag", rainbowFlag, {rainbowFlag}},
        GraphemeCase {"SkinTone", thumbsUpDark + thumbsUpDark, {thumbsUpDark, thumbsUpDark}},
        // Regional indicators pair up in order, so two flags stay two flags.
        GraphemeCase {"Flags", flagCN + flagJP, {flagCN, flagJP}},
        GraphemeCase {
            "UnpairedRegionalIndicator", flagCN + u(u"\U0001F1EF"), {flagCN, u(u"\U0001F1EF")}},
        GraphemeCase {"CombiningMark", eAcute + QStringLiteral("x"), {eAcute, QStringLiteral("x")}},
        GraphemeCase {"StackedMarks", aStacked, {aStacked}},
        GraphemeCase {"HangulSyllables",
                      QStringLiteral("한국어"),
                      {QStringLiteral("한"), QStringLiteral("국"), QStringLiteral("어")}},
        GraphemeCase {"HangulJamo", hangulJamo + hangulJamo, {hangulJamo, hangulJamo}},
        GraphemeCase {"Keycap", keycap + QStringLiteral("2"), {keycap, QStringLiteral("2")}},
        GraphemeCase {"CrLf",
                      QStringLiteral("a") + crlf + QStringLiteral("b"),
                      {QStringLiteral("a"), crlf, QStringLiteral("b")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphemePrefixSuffix, NeverSplitsACluster)
{
    // Five clusters made of 1, 11, 2, 4 and 1 UTF-16 units, so cutting by units would land inside
    // one of them.
    const QString text = QStringLiteral("你") + family + eAcute + flagCN + QStringLiteral("z");
    ASSERT_EQ(graphemeCount(text), 5);

    struct Case
    {
        qsizetype count;
        QString prefix;
        QString suffix;
    };
    // Counts of zero or less give an empty string, and counts of five or more give the whole text.
    // With 2, the prefix ends after the family and the suffix starts at the flag.
    const Case cases[] = {
        {-1, QString(), QString()},
        {0, QString(), QString()},
        {1, QStringLiteral("你"), QStringLiteral("z")},
        {2, QStringLiteral("你") + family, flagCN + QStringLiteral("z")},
        {3, QStringLiteral("你") + family + eAcute, eAcute + flagCN + QStringLiteral("z")},
        {5, text, text},
        {99, text, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(graphemePrefix(text, c.count), c.prefix);
        EXPECT_EQ(graphemeSuffix(text, c.count), c.suffix);
    }
    EXPECT_EQ(graphemePrefix(QString(), 3), QString());
    EXPECT_EQ(graphemeSuffix(QString(), 3), QString());
}

// ---- locale-independent fixed formatting ----------------------------------------------------

namespace {

// Includes negative zero, ties such as 0.25, values that round to zero from either side, and the
// largest and smallest positive doubles.
const double kFormatValues[] = {
    0.0,
    -0.0,
    0.5,
    0.05,
    0.15,
    0.25,
    0.35,
    0.45,
    2.675,
    1.0005,
    1e-7,
    -1e-7,
    -0.04,
    -0.05,
    -0.5,
    0.0005,
    0.0015,
    9.95,
    99.95,
    999.9999,
    123.456,
    -123.456,
    1e15,
    1.5e16,
    1e20,
    -3.3e21,
    4503599627370495.5,
    1e300,
    1.7976931348623157e308,
    5e-324,
    1.0 / 3.0,
    2.0 / 3.0,
    1e100 / 3.0,
};

QString printfInCLocale(const char* format, double value)
{
    // A private C locale for this thread, so the comparison does not depend on the process one.
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // uselocale affects the calling thread alone and returns the locale that was in use, which
    // must be put back before the new one is freed.
    const locale_t previous = uselocale(c);
    // The largest double has 309 digits before the point, so with a point and three decimals it
    // needs 313 characters and fits.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    uselocale(previous);
    freelocale(c);
    return QString::fromLatin1(buffer);
}

// Makes the process locale one whose decimal separator is a comma, as a German desktop has.
// Generates the locale into the case's folder when the system lacks it; false when impossible.
bool switchToGermanLocale()
{
    // setlocale returns null and changes nothing when the locale is not installed.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return true;
    const QString sources = QStringLiteral("/usr/share/i18n/locales/de_DE");
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (!QFileInfo::exists(sources) || localedef.isEmpty())
        return false;
    const QString dir = test::currentHome() + QStringLiteral("/locales");
    QDir().mkpath(dir);
    QProcess process;
    process.start(localedef,
                  {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                   QStringLiteral("UTF-8"), dir + QStringLiteral("/de_DE.UTF-8")});
    // waitForFinished also returns false if the process never started, so a failed launch ends
    // here as well.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return false;
    // glibc searches the LOCPATH folder for locales, so this has to be set before setlocale is
    // tried again. It stays set for the rest of the process.
    qputenv("LOCPATH", QFile::encodeName(dir));
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

} // namespace

TEST(FormatFixed, MatchesPrintfInTheCLocale)
{
    for (const double value : kFormatValues) {
        // Seventeen significant digits are enough to tell any two doubles apart, so a failure
        // names the exact value.
        SCOPED_TRACE(printfInCLocale("%.17g", value).toStdString());
        EXPECT_EQ(formatFixed1(value), printfInCLocale("%.1f", value));
        EXPECT_EQ(formatFixed3(value), printfInCLocale("%.3f", value));
    }
}

TEST(FormatFixed, KnownRoundings)
{
    // Decimal literals are rounded as their binary values are, the way printf does.
    struct Case
    {
        double value;
        const char* one;
        const char* three;
    };
    // The double nearest 0.15 lies slightly below it and gives 0.1, while the one nearest 0.05
    // lies slightly above and gives 0.1 too. 0.25 is exact, so the tie goes to the even digit,
    // 0.2. A negative value that rounds to zero keeps its sign.
    const Case cases[] = {
        {0.5, "0.5", "0.500"},
        {0.05, "0.1", "0.050"},
        {0.15, "0.1", "0.150"},
        {0.25, "0.2", "0.250"},
        {2.675, "2.7", "2.675"},
        {1.0005, "1.0", "1.000"},
        {1e-7, "0.0", "0.000"},
        {-0.04, "-0.0", "-0.040"},
        {1e20, "100000000000000000000.0", "100000000000000000000.000"},
        {-1234.5678, "-1234.6", "-1234.568"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatFixed1(c.value), QLatin1String(c.one));
        EXPECT_EQ(formatFixed3(c.value), QLatin1String(c.three));
    }
}

TEST(FormatFixed, IgnoresACommaDecimalLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const bool german = switchToGermanLocale();
    if (german) {
        char buffer[16];
        // Printing 0.5 with a comma proves that the C library really uses the German separator;
        // without that, the checks below would show nothing about it.
        std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
        ASSERT_STREQ(buffer, "0,5") << "the process locale did not take effect";
    } else {
        // Without the locale data only the Qt default locale can be made German.
        std::setlocale(LC_ALL, "C.UTF-8");
    }

    EXPECT_EQ(formatFixed1(0.5), QStringLiteral("0.5"));
    // German style would be 1.234,568, so this rules out a grouping mark as well as the comma.
    EXPECT_EQ(formatFixed3(1234.5678), QStringLiteral("1234.568"));
    EXPECT_EQ(formatFixed1(-0.04), QStringLiteral("-0.0"));
    for (const double value : kFormatValues) {
        // The reference still prints a point here, because printfInCLocale overrides the process
        // locale for its own thread.
        EXPECT_EQ(formatFixed1(value), printfInCLocale("%.1f", value));
        EXPECT_EQ(formatFixed3(value), printfInCLocale("%.3f", value));
    }

    // Both settings are process-wide, so tests that run later would otherwise inherit the German
    // ones.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
}

TEST(FormatFixed, NonFiniteValues)
{
    // Infinity and NaN have no digits to round, so both functions give the bare word, with a minus
    // sign for negative infinity.
    EXPECT_EQ(formatFixed1(std::numeric_limits<double>::infinity()), QStringLiteral("inf"));
    EXPECT_EQ(formatFixed3(-std::numeric_limits<double>::infinity()), QStringLiteral("-inf"));
    EXPECT_EQ(formatFixed1(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("nan"));
}
