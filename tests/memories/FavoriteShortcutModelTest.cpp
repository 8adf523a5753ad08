/*
 * Pins the rules of a stored shortcut record, from the wording it is built with to the JSON it is
 * saved as. Modifier and subject are trimmed and joined into the title, while aliases go in as a
 * list, are held as newline-separated text and are split again on reading. Display order works on
 * shared records and ranks them by enabled state, latest activity, creation and title. Snapshots
 * carry the same data as JSON with strict decoding, and validation errors compare by kind and by
 * the trigger they carry.
 */
#include "MemoryTestSupport.h"
#include "memories/FavoriteShortcutValidationError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Kind = FavoriteShortcut::Kind;

namespace {

// Each part is trimmed on its own before joining, so a blank modifier leaves the subject alone: "
// " and " 电话 " give 电话. Nothing is inserted between Latin words either, so My and Home become
// MyHome.
TEST(FavoriteShortcutTest, ComposedTitleJoinsTheTrimmedPartsWithoutASeparator)
{
    struct Case
    {
        QString modifier, subject, expected;
    };
    for (const auto& c :
         {Case {u"   "_s, u" 电话 "_s, u"电话"_s}, Case {u" 张三 "_s, u"  电话\n"_s, u"张三电话"_s},
          Case {u"公司"_s, u""_s, u"公司"_s}, Case {u"My"_s, u"Home"_s, u"MyHome"_s}})
        EXPECT_EQ(FavoriteShortcut::composedTitle(c.modifier, c.subject), c.expected)
            << c.expected.toStdString();
}

// Items are compared after trimming and with case kept. In b, a, B, " a", c the fourth item
// repeats the second and is dropped, while B stays beside b. Blank items vanish.
TEST(FavoriteShortcutTest, NormalizeAliasesKeepsTrimmedDistinctItemsInOrder)
{
    EXPECT_EQ(FavoriteShortcut::normalizeAliases({u"家"_s, u"  家 "_s, u""_s, u"\n"_s}),
              QStringList {u"家"_s});
    EXPECT_EQ(FavoriteShortcut::normalizeAliases({u"b"_s, u"a"_s, u"B"_s, u" a"_s, u"c"_s}),
              (QStringList {u"b"_s, u"a"_s, u"B"_s, u"c"_s}));
}

TEST(FavoriteShortcutTest, InitialiserTrimsTheWordingAndStoresNormalisedAliases)
{
    const FavoriteShortcut record(QUuid::createUuid(), u" 张三 "_s, u" 电话\n"_s,
                                  {u"老张"_s, u" 老张 "_s, u"张总"_s, u" "_s}, u" 138 "_s,
                                  Kind::ContactPhone, u"C1"_s, true, 4, at(1), at(2));
    EXPECT_EQ(record.modifier, u"张三"_s);
    EXPECT_EQ(record.subject, u"电话"_s);
    EXPECT_EQ(record.aliasesText, u"老张\n张总"_s);
    // Only the wording is trimmed. Content is what gets pasted into the dictated text, so its
    // spaces are left to the code that uses it.
    EXPECT_EQ(record.content, u" 138 "_s) << "content is stored as given";
    EXPECT_EQ(record.title(), u"张三电话"_s);

    const FavoriteShortcut bare(QUuid::createUuid(), QString(), u"x"_s, {}, u"y"_s,
                                Kind::ManualText, QString(), true, 0, at(1), at(1));
    // QString compares null and empty as equal, so this accepts either form.
    EXPECT_EQ(bare.aliasesText, QString());
}

// The text is set directly here, past the constructor's normalising. Reading trims lines and skips
// blank ones but does not remove duplicates, so 老张 comes back twice.
TEST(FavoriteShortcutTest, AliasesAreTheTrimmedNonBlankLines)
{
    FavoriteShortcut record;
    record.aliasesText = u"\n 老张 \n\n   \n张总\n老张"_s;
    EXPECT_EQ(record.aliases(), (QStringList {u"老张"_s, u"张总"_s, u"老张"_s}));
}

TEST(FavoriteShortcutTest, DisplayOrder)
{
    const double day = 86400;
    const double now = 1'750'000'000;
    // Records are shared pointers, and the sorted result is compared by pointer. That is how a and
    // a2, which have the same title and times, can be told apart.
    const auto make = [](const QString& subject, bool enabled, double created, double modified) {
        FavoriteShortcut record(QUuid::createUuid(), QString(), subject, {}, u"c"_s,
                                Kind::ManualText, QString(), enabled, 0, at(created), at(modified));
        return std::make_shared<FavoriteShortcut>(record);
    };
    const auto disabledEditedToday = make(u"d"_s, false, now - 30 * day, now);
    const auto enabledYearOld = make(u"e"_s, true, now - 365 * day, now - 365 * day);
    // Enabled state outranks activity: an enabled record untouched for a year precedes a disabled
    // one edited today.
    EXPECT_TRUE(FavoriteShortcut::displayOrder(*enabledYearOld, *disabledEditedToday));
    EXPECT_FALSE(FavoriteShortcut::displayOrder(*disabledEditedToday, *enabledYearOld));

    const auto lastWeekEditedToday = make(u"w"_s, true, now - 7 * day, now);
    const auto yesterdayNeverEdited = make(u"y"_s, true, now - day, now - day);
    // Activity is the later of creation and modification. A record created seven days ago but
    // edited now beats one created and last touched a day ago.
    EXPECT_TRUE(FavoriteShortcut::displayOrder(*lastWeekEditedToday, *yesterdayNeverEdited));

    // Same latest activity: the later creation first.
    const auto createdEarlier = make(u"a"_s, true, now - 2 * day, now);
    EXPECT_TRUE(FavoriteShortcut::displayOrder(*lastWeekEditedToday, *createdEarlier) == false);
    // Despite its name, createdEarlier is the later creation of this pair, two days ago against
    // seven, so it goes first.
    EXPECT_TRUE(FavoriteShortcut::displayOrder(*createdEarlier, *lastWeekEditedToday));

    // Identical times: by title; equal titles keep their input order.
    const auto b = make(u"b"_s, true, now, now);
    const auto a = make(u"a"_s, true, now, now);
    const auto a2 = make(u"a"_s, true, now, now);
    // The input holds b before a and a before a2. Title order puts both a records ahead of b, a
    // stable sort keeps a before a2, yesterday's record follows, and the disabled one ends the
    // list although it was edited now.
    const auto sorted
        = FavoriteShortcut::sortedForDisplay({b, a, disabledEditedToday, a2, yesterdayNeverEdited});
    EXPECT_EQ(sorted, (std::vector {a, a2, b, yesterdayNeverEdited, disabledEditedToday}));
}

TEST(FavoriteShortcutSnapshotTest, EncodesExactlyElevenKeysWithDatesSince2001)
{
    FavoriteShortcutSnapshot snapshot = memory(u"张三"_s, u"电话"_s, u"138"_s, {u"老张"_s});
    snapshot.id = QUuid(u"{6f9619ff-8b86-d011-b42d-00c04fc964ff}"_s);
    // Both values are exact in binary floating point, so the equality checks on the doubles below
    // need no tolerance.
    snapshot.createdAt = Timestamp::fromSecondsSinceReferenceDate(100.25);
    snapshot.modifiedAt = Timestamp::fromSecondsSinceReferenceDate(200.5);
    const QJsonObject json = snapshot.toJson();
    EXPECT_EQ(json.keys().size(), 11);
    // The id was given in lower case with braces and must be written in upper case without them.
    EXPECT_EQ(json.value(u"id"_s).toString(), u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);
    EXPECT_EQ(json.value(u"aliases"_s).toArray(), QJsonArray {u"老张"_s});
    EXPECT_EQ(json.value(u"kind"_s).toString(), u"manualText"_s);
    EXPECT_EQ(json.value(u"createdAt"_s).toDouble(), 100.25);
    EXPECT_EQ(json.value(u"modifiedAt"_s).toDouble(), 200.5);
    EXPECT_EQ(FavoriteShortcutSnapshot::fromJson(json), snapshot);
}

TEST(FavoriteShortcutSnapshotTest, DecodingFailsOnAnyMissingOrMistypedKeyAndUnknownKind)
{
    const QJsonObject valid = memory(u"a"_s, u"b"_s, u"c"_s).toJson();
    // The keys come from the encoded object itself, so a key added to toJson is covered here
    // without changing the test.
    for (const QString& key : valid.keys()) {
        QJsonObject missing = valid;
        missing.remove(key);
        EXPECT_THROW(FavoriteShortcutSnapshot::fromJson(missing), JsonDecodingError)
            << key.toStdString();
        QJsonObject mistyped = valid;
        // An array is the wrong type for the scalar keys. For aliases, which is an array anyway,
        // it is the number inside that has to be rejected.
        mistyped.insert(key, QJsonValue(QJsonArray {1}));
        EXPECT_THROW(FavoriteShortcutSnapshot::fromJson(mistyped), JsonDecodingError)
            << key.toStdString();
    }
    QJsonObject unknownKind = valid;
    unknownKind.insert(u"kind"_s, u"contactAddress"_s);
    EXPECT_THROW(FavoriteShortcutSnapshot::fromJson(unknownKind), JsonDecodingError);
}

TEST(FavoriteShortcutValidationErrorTest, DescriptionsAndEquality)
{
    using E = FavoriteShortcutValidationError;
    EXPECT_EQ(E::duplicateTrigger(u"张三电话"_s).message(), u"“张三电话”已存在"_s);
    EXPECT_EQ(E::emptySubject().message(), u"主语不能为空"_s);
    EXPECT_EQ(E::emptyContent().message(), u"内容不能为空"_s);
    EXPECT_EQ(E::storageUnavailable().message(), u"快捷词存储暂不可用"_s);
    // Equality covers the trigger text as well as the kind of error, so two duplicates of
    // different triggers differ.
    EXPECT_EQ(E::duplicateTrigger(u"a"_s), E::duplicateTrigger(u"a"_s));
    EXPECT_FALSE(E::duplicateTrigger(u"a"_s) == E::duplicateTrigger(u"b"_s));
    EXPECT_FALSE(E::emptySubject() == E::emptyContent());
}

} // namespace
