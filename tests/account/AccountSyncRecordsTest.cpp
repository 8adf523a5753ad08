/*
 * Checks how dictionary entries, memories, voice assets and pages of changes are decoded from JSON
 * and written back. A table of cases drives one parameterized test, which takes a complete object,
 * alters one key at a time and looks at the error that decoding throws. The plain tests after it
 * pin what the table can't express: default values, cleaning of aliases, exact key counts, error
 * paths through nested lists, and round trips. The shared JSON texts serve both halves, so adding
 * or removing a key in one of them changes strictness cases as well as the counts expected further
 * down.
 */
#include "account/AccountSyncRecords.h"

#include "foundation/Json.h"

#include <QJsonDocument>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace velliper;

namespace {

QJsonObject parse(const char* text)
{
    return json::parseObject(QByteArray(text));
}

// The decoding error of `read`, or nothing when it succeeds.
std::optional<JsonDecodingError> decodingError(const std::function<void()>& read)
{
    // Only the decoding error is turned into a result. An exception of another type leaves this
    // helper and fails the running test, so an empty result means that the read finished.
    try {
        read();
    } catch (const JsonDecodingError& error) {
        return error;
    }
    return std::nullopt;
}

// Holds the 11 required keys and leaves out deletedAt, the one optional key. The write test for
// memories relies on that when it expects 11 keys. The times end in .25 and .5, which a double
// holds exactly.
const char kFullMemory[] = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","modifier":"我的",
    "subject":"电话","aliases":["手机"],"content":"13800000000","kind":"contactPhone",
    "contactIdentifier":"c1","enabled":true,"usageCount":3,"createdAt":1700000000.25,
    "modifiedAt":1700000100.5})";

// Holds the 15 required keys and leaves out recoveryTaskId, audioSeconds and deletedAt. The voice
// asset test reads those three as absent and expects 15 keys when the record is written again.
const char kFullAsset[] = R"({"id":"a1","platform":"macos","source":"mac_voice",
    "captureSessionId":"s1","mode":"writtenCleanup","targetLanguage":"en","rawTranscript":"r",
    "processedText":"p","displayText":"d","assetStatus":"succeeded","hasRecoverableAudio":false,
    "audioRetention":"none","ingestionStatus":"not_started","generatedAt":1700000000,
    "modifiedAt":1700000001.125})";

// ---- strictness: every required key of every record ------------------------------------------

struct StrictnessCase
{
    // Selects the decoder in decodeRecord, so it must match one of the names compared there.
    const char* record;
    const char* base; // a complete object
    const char* key;
    // Kept as JSON text so that one column can hold numbers, strings, lists, objects and booleans.
    // It must be valid JSON by itself, quotes included: "\"3\"" is the string 3, while "1" is a
    // number.
    const char* wrongValue; // JSON of another type
    // Decides what a missing or null key must do: true expects ValueNotFound, false expects
    // decoding to succeed. A wrong type must fail in both cases.
    bool required;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StrictnessCase. A failing case is then shown as, for example, "entry.weight" instead of a dump
// of raw bytes.
void PrintTo(const StrictnessCase& c, std::ostream* os)
{
    *os << c.record << "." << c.key;
}

// Discards the decoded record, since callers only care whether decoding throws. A name that
// matches no branch falls through to the voice asset decoder, so a new record type needs its own
// branch before the last else.
void decodeRecord(const char* record, const QJsonObject& object)
{
    const QString name = QString::fromLatin1(record);
    if (name == u"entry")
        AccountDictionaryEntryDTO::fromJson(object);
    else if (name == u"entryChanges")
        AccountDictionaryChangesDTO::fromJson(object);
    else if (name == u"backfill")
        AccountDictionaryPronunciationBackfillDTO::fromJson(object);
    else if (name == u"memory")
        AccountFavoriteShortcutDTO::fromJson(object);
    else if (name == u"memoryChanges")
        AccountFavoriteShortcutChangesDTO::fromJson(object);
    else
        AccountVoiceAssetDTO::fromJson(object);
}

class RecordStrictness : public ::testing::TestWithParam<StrictnessCase>
{
};

TEST_P(RecordStrictness, MissingNullWrongTypeAndExtraKeys)
{
    const StrictnessCase& c = GetParam();
    const QJsonObject base = parse(c.base);
    const QString key = QString::fromLatin1(c.key);
    // Without this baseline, a base object that is already broken could make the error checks
    // below pass for the wrong reason. It is an ASSERT so that the rest is skipped when it fails.
    ASSERT_FALSE(decodingError([&] { decodeRecord(c.record, base); })) << "the base decodes";

    QJsonObject extra = base;
    extra.insert(QStringLiteral("unknownKey"), QStringLiteral("ignored"));
    EXPECT_FALSE(decodingError([&] { decodeRecord(c.record, extra); }));

    // Removing a key that the base doesn't have changes nothing. For most entry rows, whose base
    // holds only an id, the missing case therefore equals the base, and the null case is the one
    // that adds something.
    QJsonObject missing = base;
    missing.remove(key);
    QJsonObject null = base;
    null.insert(key, QJsonValue::Null);
    for (const QJsonObject& object : {missing, null}) {
        const auto error = decodingError([&] { decodeRecord(c.record, object); });
        if (c.required) {
            // Has to be fatal, because the next lines read through the optional, which is empty
            // when nothing was thrown.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), JsonDecodingError::ValueNotFound);
            EXPECT_EQ(error->path(), key);
        } else {
            EXPECT_FALSE(error);
        }
    }

    QJsonObject wrong = base;
    // A QJsonDocument has an array or object at its root, so a bare value is wrapped first: 5
    // becomes [5] and element 0 is taken out again. If wrongValue were malformed, at(0) would give
    // an undefined value, and inserting that removes the key. The case would then test a missing
    // key and fail the checks below.
    wrong.insert(key, QJsonDocument::fromJson(QByteArray("[") + c.wrongValue + "]").array().at(0));
    const auto error = decodingError([&] { decodeRecord(c.record, wrong); });
    ASSERT_TRUE(error) << "a wrong type is an error, optional or not";
    EXPECT_EQ(error->code(), JsonDecodingError::DataCorrupted);
    // Compares only the start of the path, because the fault can lie inside the value. With
    // aliases set to [1], the list itself has the right type and its element is wrong, so the path
    // may go on with an index after the key.
    EXPECT_TRUE(error->path().startsWith(key)) << qPrintable(error->path());
}

// An id is enough for an entry, which is why the remaining entry rows in the table are marked
// optional.
const char kMinimalEntry[] = R"({"id":"E1"})";
const char kChanges[] = R"({"entries":[],"cursor":7})";
const char kBackfill[] = R"({"requestedTerms":3,"updatedEntries":2})";
const char kMemoryChanges[] = R"({"shortcuts":[],"cursor":7})";

// One row per key of each record, so a new field needs a row here. Several wrong values are near
// misses that a lenient reader would convert: "3" in quotes for a number, 0 for a boolean, 1.5 for
// a whole number.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordStrictness,
    ::testing::Values(
        StrictnessCase {"entry", kMinimalEntry, "id", "5", true},
        StrictnessCase {"entry", kMinimalEntry, "entryType", "1", false},
        StrictnessCase {"entry", kMinimalEntry, "text", "true", false},
        StrictnessCase {"entry", kMinimalEntry, "weight", "\"3\"", false},
        StrictnessCase {"entry", kMinimalEntry, "isDisabled", "0", false},
        StrictnessCase {"entry", kMinimalEntry, "source", "[]", false},
        StrictnessCase {"entry", kMinimalEntry, "priority", "1.5", false},
        StrictnessCase {"entry", kMinimalEntry, "isAutoHotword", "\"yes\"", false},
        StrictnessCase {"entry", kMinimalEntry, "usageCount", "{}", false},
        StrictnessCase {"entry", kMinimalEntry, "pronunciationAliases", "[\"ren\"]", false},
        StrictnessCase {"entry", kMinimalEntry, "pronunciationAliasAttemptCount", "\"1\"", false},
        StrictnessCase {"entry", kMinimalEntry, "pronunciationAliasLastFailureKind", "2", false},
        StrictnessCase {"entry", kMinimalEntry, "modifiedAt", "\"2024\"", false},
        StrictnessCase {"entry", kMinimalEntry, "deletedAt", "false", false},
        StrictnessCase {"entryChanges", kChanges, "entries", "{}", true},
        StrictnessCase {"entryChanges", kChanges, "cursor", "\"7\"", true},
        StrictnessCase {"backfill", kBackfill, "requestedTerms", "\"3\"", true},
        StrictnessCase {"backfill", kBackfill, "updatedEntries", "2.5", true},
        StrictnessCase {"memory", kFullMemory, "id", "1", true},
        StrictnessCase {"memory", kFullMemory, "modifier", "1", true},
        StrictnessCase {"memory", kFullMemory, "subject", "[]", true},
        StrictnessCase {"memory", kFullMemory, "aliases", "[1]", true},
        StrictnessCase {"memory", kFullMemory, "content", "{}", true},
        StrictnessCase {"memory", kFullMemory, "kind", "true", true},
        StrictnessCase {"memory", kFullMemory, "contactIdentifier", "0", true},
        StrictnessCase {"memory", kFullMemory, "enabled", "\"true\"", true},
        StrictnessCase {"memory", kFullMemory, "usageCount", "1.5", true},
        StrictnessCase {"memory", kFullMemory, "createdAt", "\"now\"", true},
        StrictnessCase {"memory", kFullMemory, "modifiedAt", "[]", true},
        StrictnessCase {"memory", kFullMemory, "deletedAt", "\"x\"", false},
        StrictnessCase {"memoryChanges", kMemoryChanges, "shortcuts", "\"\"", true},
        StrictnessCase {"memoryChanges", kMemoryChanges, "cursor", "true", true},
        StrictnessCase {"asset", kFullAsset, "id", "1", true},
        StrictnessCase {"asset", kFullAsset, "platform", "1", true},
        StrictnessCase {"asset", kFullAsset, "source", "1", true},
        StrictnessCase {"asset", kFullAsset, "captureSessionId", "1", true},
        StrictnessCase {"asset", kFullAsset, "mode", "1", true},
        StrictnessCase {"asset", kFullAsset, "targetLanguage", "1", true},
        StrictnessCase {"asset", kFullAsset, "rawTranscript", "1", true},
        StrictnessCase {"asset", kFullAsset, "processedText", "1", true},
        StrictnessCase {"asset", kFullAsset, "displayText", "1", true},
        StrictnessCase {"asset", kFullAsset, "assetStatus", "1", true},
        StrictnessCase {"asset", kFullAsset, "recoveryTaskId", "1", false},
        StrictnessCase {"asset", kFullAsset, "hasRecoverableAudio", "1", true},
        StrictnessCase {"asset", kFullAsset, "audioSeconds", "\"1.5\"", false},
        StrictnessCase {"asset", kFullAsset, "audioRetention", "1", true},
        StrictnessCase {"asset", kFullAsset, "ingestionStatus", "1", true},
        StrictnessCase {"asset", kFullAsset, "generatedAt", "\"1\"", true},
        StrictnessCase {"asset", kFullAsset, "modifiedAt", "\"x\"", true},
        StrictnessCase {"asset", kFullAsset, "deletedAt", "\"1\"", false}));

// ---- dictionary entries ----------------------------------------------------------------------

TEST(DictionaryEntryRecord, AnObjectWithOnlyAnIdGetsEveryDefault)
{
    const auto entry = AccountDictionaryEntryDTO::fromJson(parse(R"({"id":"E1"})"));
    AccountDictionaryEntryDTO expected;
    expected.id = QStringLiteral("E1");
    // Compares with a default-constructed record, so a default that changed in the type would
    // change on both sides and go unnoticed. The literal checks that follow pin the values that
    // matter when the key is absent.
    EXPECT_EQ(entry, expected);
    EXPECT_EQ(entry.entryType, QStringLiteral("customPhrase"));
    EXPECT_EQ(entry.source, QStringLiteral("app"));
    EXPECT_FALSE(entry.deletedAt);
    EXPECT_EQ(entry.modifiedAt, 0.0);
}

TEST(DictionaryEntryRecord, OnlyTheAliasAttemptCountIsRaisedToZero)
{
    const auto entry = AccountDictionaryEntryDTO::fromJson(parse(
        R"({"id":"E1","pronunciationAliasAttemptCount":-3,"weight":-3,"priority":-2,"usageCount":-1})"));
    // The same negative input, -3, becomes 0 here but stays -3 for weight. Negative weights,
    // priorities and usage counts pass through decoding unchanged.
    EXPECT_EQ(entry.pronunciationAliasAttemptCount, 0);
    EXPECT_EQ(entry.weight, -3);
    EXPECT_EQ(entry.priority, -2);
    EXPECT_EQ(entry.usageCount, -1);
}

TEST(DictionaryEntryRecord, AliasesAreCleanedWhenRead)
{
    const auto entry = AccountDictionaryEntryDTO::fromJson(parse(
        R"({"id":"E1","pronunciationAliases":[["Hua"," Shu "],["hua","shu"],["hello"],[]]})"));
    // Of the four aliases one is left. The first is trimmed and lower-cased to hua, shu; the
    // second then duplicates it; hello and the empty list are dropped. The outer parentheses keep
    // the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(entry.pronunciationAliases, (QList<QStringList> {{"hua", "shu"}}));

    QJsonArray ten;
    // Ten different syllables, so that neither cleaning nor duplicate removal shortens the list
    // and only the limit of eight can.
    const char* syllables[] = {"a", "o", "e", "ai", "ei", "ao", "ou", "an", "en", "ang"};
    for (const char* syllable : syllables)
        ten.append(QJsonArray {QString::fromLatin1(syllable)});
    QJsonObject object {{"id", "E1"}, {"pronunciationAliases", ten}};
    const auto eight = AccountDictionaryEntryDTO::fromJson(object);
    // Fatal because first() and last() need a list that isn't empty. The first eight are kept in
    // order, so the last one is "an", while "en" and "ang" are cut.
    ASSERT_EQ(eight.pronunciationAliases.size(), 8);
    EXPECT_EQ(eight.pronunciationAliases.first(), QStringList {"a"});
    EXPECT_EQ(eight.pronunciationAliases.last(), QStringList {"an"});

    // An alias that is not a list of strings is a decoding error, not a dropped alias.
    const auto error = decodingError([] {
        AccountDictionaryEntryDTO::fromJson(
            parse(R"({"id":"E1","pronunciationAliases":[["ren"],["gong",3]]})"));
    });
    ASSERT_TRUE(error);
    // Indexes count from zero: the second alias, and in it the second element, which is the number
    // 3.
    EXPECT_EQ(error->path(), QStringLiteral("pronunciationAliases[1][1]"));
}

TEST(DictionaryEntryRecord, DeletionTimeIsLeftOutWhenAbsentAndNullReadsAsAbsent)
{
    AccountDictionaryEntryDTO entry;
    entry.id = QStringLiteral("E1");
    const QJsonObject written = entry.toJson();
    EXPECT_FALSE(written.contains(QStringLiteral("deletedAt")));
    // Every other field is written even when empty, zero or false.
    for (const char* key :
         {"id", "entryType", "text", "weight", "isDisabled", "source", "priority", "isAutoHotword",
          "usageCount", "pronunciationAliases", "pronunciationAliasAttemptCount",
          "pronunciationAliasLastFailureKind", "modifiedAt"})
        EXPECT_TRUE(written.contains(QString::fromLatin1(key))) << key;
    // The loop shows that these 13 keys are present, and the count shows that there are no others.
    // A new field that is written must be added to both.
    EXPECT_EQ(written.size(), 13);

    EXPECT_FALSE(
        AccountDictionaryEntryDTO::fromJson(parse(R"({"id":"E1","deletedAt":null})")).deletedAt);
}

TEST(DictionaryEntryRecord, WrittenRecordsReadBackEqualWithTheirFractions)
{
    AccountDictionaryEntryDTO entry;
    entry.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    entry.entryType = QStringLiteral("replacement");
    entry.text = QStringLiteral("桥岚");
    // This is 2^53 + 1. Passing through a double anywhere on the way would turn it into
    // 9007199254740992, and the comparison below would fail.
    entry.weight = 9'007'199'254'740'993; // beyond a double's exact integers
    entry.isDisabled = true;
    entry.source = QStringLiteral("sync");
    entry.priority = 4;
    entry.isAutoHotword = true;
    entry.usageCount = 12;
    entry.pronunciationAliases = {{"qiao", "lan"}};
    entry.pronunciationAliasAttemptCount = 2;
    entry.pronunciationAliasLastFailureKind = QStringLiteral("timeout");
    entry.modifiedAt = 1'700'000'000.123456;
    entry.deletedAt = 1'700'000'001.5;

    // Goes through bytes rather than handing the object straight back, so that the number
    // formatting and text encoding are tested too.
    const QByteArray bytes = json::toCompactBytes(entry.toJson());
    EXPECT_EQ(AccountDictionaryEntryDTO::fromJson(json::parseObject(bytes)), entry);

    // A whole-second time written as an integer is the same instant.
    EXPECT_EQ(AccountDictionaryEntryDTO::fromJson(parse(R"({"id":"E","modifiedAt":1700000000})"))
                  .modifiedAt,
              1'700'000'000.0);
}

TEST(DictionaryEntryRecord, TimesThatAreNotFiniteCannotBeWritten)
{
    AccountDictionaryEntryDTO entry;
    entry.id = QStringLiteral("E1");
    // JSON has no notation for infinity or NaN, so writing must throw instead of producing a value
    // that can't be read back.
    entry.deletedAt = std::numeric_limits<double>::infinity();
    try {
        entry.toJson();
        // FAIL returns from the test at once, so if this write succeeds the voice asset half below
        // doesn't run.
        FAIL() << "written";
    } catch (const JsonEncodingError& error) {
        EXPECT_EQ(error.path(), QStringLiteral("deletedAt"));
    }
    AccountVoiceAssetDTO asset = AccountVoiceAssetDTO::fromJson(parse(kFullAsset));
    asset.audioSeconds = std::nan("");
    try {
        // Both records carry the NaN, and the error names index 0: the list writer reports the
        // first bad record and puts its index in front of the field's own path.
        writeRecordList<AccountVoiceAssetDTO>({asset, asset});
        FAIL() << "written";
    } catch (const JsonEncodingError& error) {
        EXPECT_EQ(error.path(), QStringLiteral("[0].audioSeconds"));
    }
}

// ---- pages -----------------------------------------------------------------------------------

TEST(ChangePages, OneBadRecordFailsThePageAndTheErrorNamesIt)
{
    const auto page = AccountDictionaryChangesDTO::fromJson(
        parse(R"({"entries":[{"id":"A"},{"id":"B","text":"b"}],"cursor":42})"));
    ASSERT_EQ(page.entries.size(), 2);
    EXPECT_EQ(page.entries[1].text, QStringLiteral("b"));
    EXPECT_EQ(page.cursor, 42);

    // The first record is valid, yet no partial page comes back. The path is built from the list
    // key, the index and the record's own key, which gives entries[1].id for the second record.
    const auto error = decodingError([] {
        AccountDictionaryChangesDTO::fromJson(
            parse(R"({"entries":[{"id":"A"},{"text":"no id"}],"cursor":42})"));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path(), QStringLiteral("entries[1].id"));
    EXPECT_EQ(error->code(), JsonDecodingError::ValueNotFound);

    const auto notAnObject = decodingError([] {
        AccountFavoriteShortcutChangesDTO::fromJson(parse(R"({"shortcuts":[7],"cursor":1})"));
    });
    ASSERT_TRUE(notAnObject);
    // The element is a number rather than an object, so there is no field to name and the path
    // ends at the index.
    EXPECT_EQ(notAnObject->path(), QStringLiteral("shortcuts[0]"));
}

TEST(ChangePages, WriteAndReadBack)
{
    AccountFavoriteShortcutChangesDTO page;
    page.shortcuts = {AccountFavoriteShortcutDTO::fromJson(parse(kFullMemory))};
    page.cursor = 99;
    // Hands the JSON object over directly, without turning it into bytes, so this covers the page
    // structure and the cursor but not the text form.
    EXPECT_EQ(AccountFavoriteShortcutChangesDTO::fromJson(page.toJson()), page);

    AccountDictionaryChangesDTO entries;
    entries.entries = {AccountDictionaryEntryDTO::fromJson(parse(kMinimalEntry))};
    entries.cursor = 3;
    EXPECT_EQ(AccountDictionaryChangesDTO::fromJson(entries.toJson()), entries);
}

// ---- memories and voice assets ---------------------------------------------------------------

TEST(MemoryRecord, EveryFieldIsWrittenAndTheDeletionTimeOnlyWhenSet)
{
    AccountFavoriteShortcutDTO memory = AccountFavoriteShortcutDTO::fromJson(parse(kFullMemory));
    memory.kind = QStringLiteral("manualText");
    memory.contactIdentifier.clear();
    memory.aliases.clear();
    QJsonObject written = memory.toJson();
    // The cleared string must be written as "" and not as null or left out. The key is required
    // when read, and null counts as missing there, so a record written that way couldn't be
    // decoded again.
    EXPECT_EQ(written.value(QStringLiteral("contactIdentifier")), QJsonValue(QString()));
    EXPECT_EQ(written.value(QStringLiteral("aliases")), QJsonValue(QJsonArray()));
    EXPECT_FALSE(written.contains(QStringLiteral("deletedAt")));
    EXPECT_EQ(written.size(), 11);

    memory.deletedAt = 1'700'000'200.75;
    written = memory.toJson();
    EXPECT_EQ(written.value(QStringLiteral("deletedAt")).toDouble(), 1'700'000'200.75);
    // The kind, contact and aliases changed above are still in place, so this also shows that an
    // empty string and an empty list survive the round trip.
    EXPECT_EQ(
        AccountFavoriteShortcutDTO::fromJson(json::parseObject(json::toCompactBytes(written))),
        memory);
}

TEST(VoiceAssetRecord, OptionalFieldsAreLeftOutAndReadAsAbsent)
{
    const auto asset = AccountVoiceAssetDTO::fromJson(parse(kFullAsset));
    EXPECT_FALSE(asset.recoveryTaskId);
    EXPECT_FALSE(asset.audioSeconds);
    EXPECT_EQ(asset.modifiedAt, 1'700'000'001.125);
    const QJsonObject written = asset.toJson();
    // Absent optional values are left out instead of being written as null or zero. An
    // audioSeconds of 0 would otherwise read back as a known length.
    for (const char* key : {"recoveryTaskId", "audioSeconds", "deletedAt"})
        EXPECT_FALSE(written.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(written.size(), 15);

    // Sets the three optional fields that the base lacks, so that the round trip covers them along
    // with the 15 required ones.
    AccountVoiceAssetDTO full = asset;
    full.recoveryTaskId = QStringLiteral("R1");
    full.audioSeconds = 3.25;
    full.deletedAt = 1'700'000'002.0;
    EXPECT_EQ(
        AccountVoiceAssetDTO::fromJson(json::parseObject(json::toCompactBytes(full.toJson()))),
        full);
}

} // namespace
