/*
 * Pins down the value types behind the keyboard's candidate list and the objects that carry them.
 * Display text is shortened by visible characters, candidates and groups compare by their full
 * content, and enums convert only to and from their exact raw strings. The session tests count
 * change signals, and the adapter tests count live engines to prove that ownership ends with the
 * last holder. Expected values are written out by hand, so a new field or enum case needs a
 * matching entry here.
 */
#include "core/KeyboardCandidate.h"

#include "core/KeyboardInputSession.h"
#include "core/PinyinCandidateResolver.h"
#include "core/RimeCandidateAdapter.h"
#include "foundation/Text.h"

#include <QSet>

#include <functional>
#include <gtest/gtest.h>
#include <unordered_set>

using namespace velliper;

namespace {

QString repeated(const QString& cluster, int count)
{
    return cluster.repeated(count);
}

struct CompactCase
{
    const char* name;
    QString text;
    QString expected;
};

TEST(CompactDisplayText, CutsOnlyBetweenUserPerceivedCharacters)
{
    // One visible character, but eleven UTF-16 units: four surrogate pairs and three joiners.
    // Eighteen of them make 198 units and must still come back whole, which a limit based on
    // QString::size() would not allow.
    const QString family = QStringLiteral("👨‍👩‍👧‍👦"); // ZWJ sequence
    const QString accented = QStringLiteral("e\u0301\u0323"); // two combining marks
    // A flag is a pair of regional indicators; a cut inside a pair would leave half a flag and
    // could pair the remaining ones differently.
    const QString flag = QStringLiteral("🇨🇳");
    const QString thumbs = QStringLiteral("👍🏽"); // skin-tone modifier

    QString mixed; // 19 clusters of every kind, each one distinct
    const QStringList mixedClusters {QStringLiteral("a"),
                                     family,
                                     QStringLiteral("中"),
                                     accented,
                                     flag,
                                     thumbs,
                                     QStringLiteral("b"),
                                     QStringLiteral("c"),
                                     QStringLiteral("d"),
                                     QStringLiteral("e"), // first 10
                                     QStringLiteral("f"),
                                     QStringLiteral("g"),
                                     QStringLiteral("h"),
                                     QStringLiteral("i"), // dropped
                                     thumbs,
                                     flag,
                                     accented,
                                     family,
                                     QStringLiteral("z")};
    mixed = mixedClusters.join(QString());

    // Up to 18 clusters stay as they are. Longer text keeps its first 10 and last 5 clusters
    // around three dots, which is 10 + 3 + 5 = 18 again. With 19 letters, "k" to "n" drop out and
    // "abcdefghij...opqrs" remains, so going one over the limit already costs four characters.
    const CompactCase cases[] = {
        {"Empty", QString(), QString()},
        {"EighteenLetters", QStringLiteral("abcdefghijklmnopqr"),
         QStringLiteral("abcdefghijklmnopqr")},
        {"NineteenLetters", QStringLiteral("abcdefghijklmnopqrs"),
         QStringLiteral("abcdefghij...opqrs")},
        {"TwentySixLetters", QStringLiteral("abcdefghijklmnopqrstuvwxyz"),
         QStringLiteral("abcdefghij...vwxyz")},
        {"EighteenHan", QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛"),
         QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛")},
        {"NineteenHan", QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛壬"),
         QStringLiteral("一二三四五六七八九十...戊己庚辛壬")},
        {"EighteenFamiliesUnchanged", repeated(family, 18), repeated(family, 18)},
        {"NineteenFamilies", repeated(family, 19),
         repeated(family, 10) + QStringLiteral("...") + repeated(family, 5)},
        {"NineteenCombining", repeated(accented, 19),
         repeated(accented, 10) + QStringLiteral("...") + repeated(accented, 5)},
        {"NineteenFlags", repeated(flag, 19),
         repeated(flag, 10) + QStringLiteral("...") + repeated(flag, 5)},
        {"Mixed", mixed,
         mixedClusters.mid(0, 10).join(QString()) + QStringLiteral("...")
             + mixedClusters.mid(14).join(QString())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString compact = KeyboardCandidate::compactDisplayText(c.text);
        EXPECT_EQ(compact, c.expected);
        // Guards the limit separately from the expected strings, counting each of the three dots
        // as a cluster.
        EXPECT_LE(graphemeCount(compact), 18);
    }
}

KeyboardCandidate sampleCandidate()
{
    // The values are positional, so they must follow the field order of KeyboardCandidate;
    // neighbouring integers would swap without a compile error.
    return {QStringLiteral("phrase-1"),
            QStringLiteral("桥岚输入法"),
            QStringLiteral("桥岚输入法"),
            KeyboardCandidateSource::UserPhrase,
            QStringLiteral("qlsrf"),
            QStringLiteral("qiaolan"),
            3,
            12,
            -2,
            40,
            1,
            true};
}

TEST(KeyboardCandidateTest, EveryFieldTakesPartInEqualityAndHash)
{
    // One change for each of the twelve values in the sample. The list is not derived from the
    // type, so a field added later goes unchecked until it gets a line here. The score bias moves
    // from -2 to 2, which also catches a comparison that loses the sign.
    const std::function<void(KeyboardCandidate&)> changes[] = {
        [](auto& c) { c.id = QStringLiteral("phrase-2"); },
        [](auto& c) { c.text = QStringLiteral("桥岚"); },
        [](auto& c) { c.displayText = QStringLiteral("桥岚…"); },
        [](auto& c) { c.source = KeyboardCandidateSource::FavoriteShortcut; },
        [](auto& c) { c.matchedTrigger = QStringLiteral("ql"); },
        [](auto& c) { c.consumedPinyin = QStringLiteral("qiao"); },
        [](auto& c) { c.priority = 4; },
        [](auto& c) { c.usageCount = 13; },
        [](auto& c) { c.scoreBias = 2; },
        [](auto& c) { c.lexiconOrder = 41; },
        [](auto& c) { c.engineRank = 2; },
        [](auto& c) { c.isCompleteMatch = false; },
    };
    const KeyboardCandidate base = sampleCandidate();
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        // Starts from a fresh copy each time, so a difference can only come from the one changed
        // field.
        KeyboardCandidate other = base;
        changes[i](other);
        EXPECT_NE(other, base);
        // Equal hashes for unequal values would be legal in general. These checks ask for more, to
        // show that the field feeds the hash, and so depend on the chosen sample values not
        // colliding.
        EXPECT_NE(qHash(other), qHash(base));
        EXPECT_NE(std::hash<KeyboardCandidate>()(other), std::hash<KeyboardCandidate>()(base));
    }
}

TEST(KeyboardCandidateTest, EqualCandidatesHashEquallyAndDeduplicate)
{
    const KeyboardCandidate a = sampleCandidate();
    KeyboardCandidate b = sampleCandidate();
    b.text.detach(); // equal by content, not by shared storage
    EXPECT_EQ(a, b);
    // Compared under the same non-zero seed, because equal values must agree for whichever seed a
    // Qt container uses.
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));
    EXPECT_EQ(std::hash<KeyboardCandidate>()(a), std::hash<KeyboardCandidate>()(b));

    // Differs from the others in engine rank alone, so each set must keep two entries: one for a
    // and b together, one for this.
    KeyboardCandidate ranked = sampleCandidate();
    ranked.engineRank = 9;
    const QSet<KeyboardCandidate> qset {a, b, ranked};
    const std::unordered_set<KeyboardCandidate> stdset {a, b, ranked};
    EXPECT_EQ(qset.size(), 2);
    EXPECT_EQ(stdset.size(), 2u);
}

TEST(KeyboardCandidateTest, SourceDecodingIsCaseSensitive)
{
    EXPECT_EQ(fromJson<KeyboardCandidateSource>(QJsonValue(QStringLiteral("fuzzy"))),
              KeyboardCandidateSource::Fuzzy);
    // Wrong case, padding and the empty string must throw instead of falling back to some source.
    for (const char* bad : {"Fuzzy", "FUZZY", " fuzzy", "lexiconexact", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(fromJson<KeyboardCandidateSource>(QJsonValue(QString::fromUtf8(bad))),
                     JsonDecodingError);
    }

    // Compared as a whole list, so this fixes the order of allCases as well as the spelling of
    // each raw value.
    const QStringList raw {"favoriteShortcut", "userPhrase",       "learnedComposition",
                           "prediction",       "lexiconExact",     "lexiconInitials",
                           "lexiconSegmented", "qwertyCorrection", "fuzzy"};
    QStringList encoded;
    for (KeyboardCandidateSource source : allCases<KeyboardCandidateSource>()) {
        encoded.append(toJson(source).toString());
        EXPECT_EQ(fromJson<KeyboardCandidateSource>(toJson(source)), source);
    }
    EXPECT_EQ(encoded, raw);
}

TEST(KeyboardCandidateTest, LanguageAndLayoutAcceptOnlyTheirRawValues)
{
    EXPECT_EQ(fromRawValue<KeyboardLanguage>(u"chinese"), KeyboardLanguage::Chinese);
    EXPECT_EQ(fromRawValue<KeyboardLanguage>(u"english"), KeyboardLanguage::English);
    // Unknown text gives an empty optional here, unlike the JSON decoding above, which throws.
    EXPECT_EQ(fromRawValue<KeyboardLanguage>(u"Chinese"), std::nullopt);
    EXPECT_EQ(fromRawValue<KeyboardLayoutMode>(u"nineKey"), KeyboardLayoutMode::NineKey);
    EXPECT_EQ(fromRawValue<KeyboardLayoutMode>(u"twentySixKey"), KeyboardLayoutMode::TwentySixKey);
    EXPECT_EQ(fromRawValue<KeyboardLayoutMode>(u"ninekey"), std::nullopt);
    EXPECT_EQ(allCases<KeyboardLanguage>(),
              (QList<KeyboardLanguage> {KeyboardLanguage::Chinese, KeyboardLanguage::English}));
}

TEST(CandidateGroupTest, EqualityRespectsIndexAndOrder)
{
    KeyboardCandidate first = sampleCandidate();
    KeyboardCandidate second = sampleCandidate();
    second.id = QStringLiteral("phrase-2");
    const CandidateGroup group {0, {first, second}};

    EXPECT_EQ(group, (CandidateGroup {0, {first, second}}));
    EXPECT_NE(group, (CandidateGroup {0, {second, first}}));
    EXPECT_NE(group, (CandidateGroup {1, {first, second}}));
    EXPECT_NE(group, (CandidateGroup {0, {first}}));
}

TEST(KeyboardInputSessionTest, PropertiesNotifyOnlyOnChange)
{
    KeyboardInputSession session;
    int language = 0;
    int candidates = 0;
    QObject::connect(&session, &KeyboardInputSession::languageChanged, [&] { ++language; });
    QObject::connect(&session, &KeyboardInputSession::displayCandidatesChanged,
                     [&] { ++candidates; });

    // setProperty returns false for a name that is not a declared property, so this also proves
    // that the property exists and accepts the enum type.
    ASSERT_TRUE(session.setProperty("language", QVariant::fromValue(KeyboardLanguage::English)));
    EXPECT_EQ(session.property("language").value<KeyboardLanguage>(), KeyboardLanguage::English);
    session.setLanguage(KeyboardLanguage::English);
    // Two writes of English, one through the property and one through the setter, give one signal.
    // The count of 1 also relies on a new session not starting in English.
    EXPECT_EQ(language, 1);

    const QList<KeyboardCandidate> list {sampleCandidate()};
    session.setDisplayCandidates(list);
    session.setDisplayCandidates(list);
    EXPECT_EQ(candidates, 1);
    EXPECT_EQ(session.property("displayCandidates").value<QList<KeyboardCandidate>>(), list);
}

TEST(RimeCandidateAdapterTest, ReleasesItsEngineExactlyOnce)
{
    // Counts are compared with this starting value, so engines alive elsewhere in the process do
    // not disturb the test.
    const int before = vl_rime_engine_live_count();
    {
        RimeCandidateAdapter adapter(vl_rime_engine_create());
        EXPECT_TRUE(adapter.hasEngine());
        EXPECT_EQ(vl_rime_engine_live_count(), before + 1);
    }
    EXPECT_EQ(vl_rime_engine_live_count(), before);

    {
        RimeCandidateAdapter empty;
    } // nothing to release
    EXPECT_EQ(vl_rime_engine_live_count(), before);
}

TEST(RimeCandidateAdapterTest, ResolversSharingAnAdapterReleaseWithTheLast)
{
    const int before = vl_rime_engine_live_count();
    auto adapter = std::make_shared<RimeCandidateAdapter>(vl_rime_engine_create());
    auto first = std::make_unique<PinyinCandidateResolver>(adapter);
    auto second = std::make_unique<PinyinCandidateResolver>(adapter);
    // Drops the test's own reference, leaving the two resolvers as the only owners; otherwise the
    // engine would outlive both of them.
    adapter.reset();

    first.reset();
    // The second resolver still shares the adapter, so the engine must survive the first one's
    // end.
    EXPECT_EQ(vl_rime_engine_live_count(), before + 1);
    EXPECT_TRUE(second->rimeAdapter()->hasEngine());
    second.reset();
    EXPECT_EQ(vl_rime_engine_live_count(), before);

    PinyinCandidateResolver standalone(nullptr); // always holds an adapter
    ASSERT_NE(standalone.rimeAdapter(), nullptr);
    EXPECT_FALSE(standalone.rimeAdapter()->hasEngine());
}

} // namespace
