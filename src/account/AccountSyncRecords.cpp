/*
 * Converts the account sync records, which are dictionary entries, favorite shortcuts and voice
 * assets, to and from JSON. Each record has a writer and a reader, and the change sets wrap a list
 * of records together with a cursor. The list templates near the end call the record's own toJson
 * or fromJson per element. Errors from nested values gain a path prefix at each level on their way
 * out, so the final exception names the exact spot. Dictionary entries are read leniently with
 * defaults, while shortcuts and voice assets insist on nearly every key.
 */
#include "account/AccountSyncRecords.h"

#include "core/DictionaryPronunciationAliasCodec.h"
#include "foundation/Json.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString k(const char* name)
{
    return QString::fromLatin1(name);
}

// An index attaches directly and a key needs a dot: "entries" with "[2].weight" gives
// "entries[2].weight", and "[2]" with "weight" gives "[2].weight". An empty path means the error
// is about the prefixed value itself.
QString joinedPath(const QString& prefix, const QString& path)
{
    if (path.isEmpty())
        return prefix;
    return path.startsWith(u'[') ? prefix + path : prefix + u'.' + path;
}

// Runs a reader of a nested value and puts `prefix` in front of the path of its error.
template<typename Read>
auto atPath(const QString& prefix, Read read)
{
    try {
        return read();
    } catch (const JsonDecodingError& error) {
        // The kind is carried over through the error's code, so only the path changes. Exceptions
        // of other types pass through untouched.
        throw JsonDecodingError(JsonDecodingError::Kind(error.code()),
                                joinedPath(prefix, error.path()));
    }
}

QStringList readStrings(const QJsonArray& array)
{
    QStringList strings;
    strings.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        strings.append(json::stringAt(array, i));
    return strings;
}

// Reads an array of string arrays. Both checks report the index, so a wrong third string in the
// second alias ends up as "pronunciationAliases[1][2]" once the caller has added its key.
QList<QStringList> readAliases(const QJsonArray& array)
{
    QList<QStringList> aliases;
    aliases.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue alias = array.at(i);
        const QString index = u"[%1]"_s.arg(i);
        // Tested by hand because toArray() turns a value that is not an array into an empty one,
        // which would hide the bad element.
        if (!alias.isArray())
            throw JsonDecodingError(JsonDecodingError::DataCorrupted, index);
        aliases.append(atPath(index, [&] { return readStrings(alias.toArray()); }));
    }
    return aliases;
}

QJsonArray writeStrings(const QStringList& strings)
{
    return QJsonArray::fromStringList(strings);
}

// JSON has no form for NaN or infinity, so each time passes through json::finiteNumber, which also
// gets the key to name in an error.
void insertTime(QJsonObject& object, const char* name, double seconds)
{
    object.insert(k(name), json::finiteNumber(seconds, k(name)));
}

// An absent time leaves the key out altogether instead of writing null.
void insertOptionalTime(QJsonObject& object, const char* name, const std::optional<double>& value)
{
    if (value)
        insertTime(object, name, *value);
}

} // namespace

// ---- dictionary entries ----------------------------------------------------------------------

QJsonObject AccountDictionaryEntryDTO::toJson() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("entryType"), entryType);
    o.insert(k("text"), text);
    o.insert(k("weight"), weight);
    o.insert(k("isDisabled"), isDisabled);
    o.insert(k("source"), source);
    o.insert(k("priority"), priority);
    o.insert(k("isAutoHotword"), isAutoHotword);
    o.insert(k("usageCount"), usageCount);
    // Written as an array of arrays, such as [["a","b"],["c"]], in the order held. Nothing is
    // normalized here; that happens on reading.
    QJsonArray aliases;
    for (const QStringList& alias : pronunciationAliases)
        aliases.append(writeStrings(alias));
    o.insert(k("pronunciationAliases"), aliases);
    o.insert(k("pronunciationAliasAttemptCount"), pronunciationAliasAttemptCount);
    o.insert(k("pronunciationAliasLastFailureKind"), pronunciationAliasLastFailureKind);
    insertTime(o, "modifiedAt", modifiedAt);
    insertOptionalTime(o, "deletedAt", deletedAt);
    return o;
}

// Only the id is required. Other absent keys take a default, so a sparse entry still loads.
AccountDictionaryEntryDTO AccountDictionaryEntryDTO::fromJson(const QJsonObject& o)
{
    AccountDictionaryEntryDTO e;
    e.id = json::requireString(o, k("id"));
    // The fallback is the value the struct was initialized with, so the default lives in one
    // place; source works the same way.
    e.entryType = json::optionalString(o, k("entryType")).value_or(e.entryType);
    e.text = json::optionalString(o, k("text")).value_or(QString());
    e.weight = json::optionalInt64(o, k("weight")).value_or(0);
    e.isDisabled = json::optionalBool(o, k("isDisabled")).value_or(false);
    e.source = json::optionalString(o, k("source")).value_or(e.source);
    e.priority = json::optionalInt64(o, k("priority")).value_or(0);
    e.isAutoHotword = json::optionalBool(o, k("isAutoHotword")).value_or(false);
    e.usageCount = json::optionalInt64(o, k("usageCount")).value_or(0);
    if (const auto aliases = json::optionalArray(o, k("pronunciationAliases")))
        e.pronunciationAliases
            = atPath(k("pronunciationAliases"), [&] { return readAliases(*aliases); });
    // A negative count is raised to 0, so -3 reads as 0. The other numbers of the entry are taken
    // as sent.
    e.pronunciationAliasAttemptCount = std::max<qint64>(
        0, json::optionalInt64(o, k("pronunciationAliasAttemptCount")).value_or(0));
    e.pronunciationAliasLastFailureKind
        = json::optionalString(o, k("pronunciationAliasLastFailureKind")).value_or(QString());
    e.modifiedAt = json::optionalDouble(o, k("modifiedAt")).value_or(0);
    // Stays absent when not sent, unlike modifiedAt, which falls back to 0. A default of 0 here
    // would look like a deletion time.
    e.deletedAt = json::optionalDouble(o, k("deletedAt"));
    // Runs after the structural checks, so malformed aliases throw before the codec sees them. It
    // also runs when the key was absent, on the initial value.
    e.pronunciationAliases = DictionaryPronunciationAliasCodec::normalize(e.pronunciationAliases);
    return e;
}

QJsonObject AccountDictionaryChangesDTO::toJson() const
{
    QJsonObject o;
    o.insert(k("entries"), writeRecordList(entries));
    o.insert(k("cursor"), cursor);
    return o;
}

AccountDictionaryChangesDTO AccountDictionaryChangesDTO::fromJson(const QJsonObject& o)
{
    AccountDictionaryChangesDTO c;
    c.entries = readRecordList<AccountDictionaryEntryDTO>(o, k("entries"));
    // The cursor is required even when the list is empty, so a change set without a position is
    // rejected instead of being read as position 0.
    c.cursor = json::requireInt64(o, k("cursor"));
    return c;
}

// Both counts are required, so an answer lacking one throws and cannot be mistaken for a backfill
// that did nothing.
AccountDictionaryPronunciationBackfillDTO
AccountDictionaryPronunciationBackfillDTO::fromJson(const QJsonObject& o)
{
    AccountDictionaryPronunciationBackfillDTO b;
    b.requestedTerms = json::requireInt64(o, k("requestedTerms"));
    b.updatedEntries = json::requireInt64(o, k("updatedEntries"));
    return b;
}

// ---- memories --------------------------------------------------------------------------------

QJsonObject AccountFavoriteShortcutDTO::toJson() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("modifier"), modifier);
    o.insert(k("subject"), subject);
    o.insert(k("aliases"), writeStrings(aliases));
    o.insert(k("content"), content);
    o.insert(k("kind"), kind);
    o.insert(k("contactIdentifier"), contactIdentifier);
    o.insert(k("enabled"), enabled);
    o.insert(k("usageCount"), usageCount);
    insertTime(o, "createdAt", createdAt);
    insertTime(o, "modifiedAt", modifiedAt);
    insertOptionalTime(o, "deletedAt", deletedAt);
    return o;
}

// Unlike a dictionary entry, a shortcut has no defaults: every key except deletedAt has to be
// present. A new field added with a require call would make records that lack it unreadable.
AccountFavoriteShortcutDTO AccountFavoriteShortcutDTO::fromJson(const QJsonObject& o)
{
    AccountFavoriteShortcutDTO s;
    s.id = json::requireString(o, k("id"));
    s.modifier = json::requireString(o, k("modifier"));
    s.subject = json::requireString(o, k("subject"));
    // The array is fetched outside atPath because requireArray already gets the key. Only element
    // errors need the prefix, turning "[1]" into "aliases[1]".
    const QJsonArray aliases = json::requireArray(o, k("aliases"));
    s.aliases = atPath(k("aliases"), [&] { return readStrings(aliases); });
    s.content = json::requireString(o, k("content"));
    s.kind = json::requireString(o, k("kind"));
    s.contactIdentifier = json::requireString(o, k("contactIdentifier"));
    s.enabled = json::requireBool(o, k("enabled"));
    s.usageCount = json::requireInt64(o, k("usageCount"));
    s.createdAt = json::requireDouble(o, k("createdAt"));
    s.modifiedAt = json::requireDouble(o, k("modifiedAt"));
    s.deletedAt = json::optionalDouble(o, k("deletedAt"));
    return s;
}

QJsonObject AccountFavoriteShortcutChangesDTO::toJson() const
{
    QJsonObject o;
    o.insert(k("shortcuts"), writeRecordList(shortcuts));
    o.insert(k("cursor"), cursor);
    return o;
}

AccountFavoriteShortcutChangesDTO AccountFavoriteShortcutChangesDTO::fromJson(const QJsonObject& o)
{
    AccountFavoriteShortcutChangesDTO c;
    c.shortcuts = readRecordList<AccountFavoriteShortcutDTO>(o, k("shortcuts"));
    c.cursor = json::requireInt64(o, k("cursor"));
    return c;
}

// ---- voice assets ----------------------------------------------------------------------------

QJsonObject AccountVoiceAssetDTO::toJson() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("platform"), platform);
    o.insert(k("source"), source);
    o.insert(k("captureSessionId"), captureSessionId);
    o.insert(k("mode"), mode);
    o.insert(k("targetLanguage"), targetLanguage);
    o.insert(k("rawTranscript"), rawTranscript);
    o.insert(k("processedText"), processedText);
    o.insert(k("displayText"), displayText);
    o.insert(k("assetStatus"), assetStatus);
    // The test is for presence, not content: an empty task id is still written, and an absent one
    // leaves no key.
    if (recoveryTaskId)
        o.insert(k("recoveryTaskId"), *recoveryTaskId);
    o.insert(k("hasRecoverableAudio"), hasRecoverableAudio);
    // A length of 0 seconds is present and therefore written; only an absent length is skipped.
    if (audioSeconds)
        o.insert(k("audioSeconds"), json::finiteNumber(*audioSeconds, k("audioSeconds")));
    o.insert(k("audioRetention"), audioRetention);
    o.insert(k("ingestionStatus"), ingestionStatus);
    insertTime(o, "generatedAt", generatedAt);
    insertTime(o, "modifiedAt", modifiedAt);
    insertOptionalTime(o, "deletedAt", deletedAt);
    return o;
}

// The three optional fields mirror those toJson may leave out, so a record written without them
// reads back with them absent.
AccountVoiceAssetDTO AccountVoiceAssetDTO::fromJson(const QJsonObject& o)
{
    AccountVoiceAssetDTO a;
    a.id = json::requireString(o, k("id"));
    a.platform = json::requireString(o, k("platform"));
    a.source = json::requireString(o, k("source"));
    a.captureSessionId = json::requireString(o, k("captureSessionId"));
    a.mode = json::requireString(o, k("mode"));
    a.targetLanguage = json::requireString(o, k("targetLanguage"));
    a.rawTranscript = json::requireString(o, k("rawTranscript"));
    a.processedText = json::requireString(o, k("processedText"));
    a.displayText = json::requireString(o, k("displayText"));
    a.assetStatus = json::requireString(o, k("assetStatus"));
    a.recoveryTaskId = json::optionalString(o, k("recoveryTaskId"));
    a.hasRecoverableAudio = json::requireBool(o, k("hasRecoverableAudio"));
    a.audioSeconds = json::optionalDouble(o, k("audioSeconds"));
    a.audioRetention = json::requireString(o, k("audioRetention"));
    a.ingestionStatus = json::requireString(o, k("ingestionStatus"));
    a.generatedAt = json::requireDouble(o, k("generatedAt"));
    a.modifiedAt = json::requireDouble(o, k("modifiedAt"));
    a.deletedAt = json::optionalDouble(o, k("deletedAt"));
    return a;
}

// ---- lists -----------------------------------------------------------------------------------

template<typename Record>
QList<Record> readRecordList(const QJsonObject& object, const QString& key)
{
    // Kept outside the wrapper below, since requireArray is given the key itself and the prefix
    // would otherwise name it twice.
    const QJsonArray array = json::requireArray(object, key);
    QList<Record> records;
    records.reserve(array.size());
    atPath(key, [&] {
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonObject element = json::objectAt(array, i);
            // Two wrappers build the path from the inside out: a bad "weight" in the third record
            // becomes "[2].weight" here and "entries[2].weight" in the outer one. One bad record
            // fails the whole list; none are skipped.
            records.append(atPath(u"[%1]"_s.arg(i), [&] { return Record::fromJson(element); }));
        }
        // The records are collected through the capture, so this value is only a filler that
        // nobody reads.
        return 0;
    });
    return records;
}

// Keeps the order of the records, and an empty list gives an empty array. The first record that
// cannot be encoded aborts the whole list.
template<typename Record>
QJsonArray writeRecordList(const QList<Record>& records)
{
    QJsonArray array;
    for (qsizetype i = 0; i < records.size(); ++i) {
        try {
            array.append(records[i].toJson());
        } catch (const JsonEncodingError& error) {
            // Puts the index before the field, as in "[3].modifiedAt". The list's own key is not
            // added, because this function is not told it.
            throw JsonEncodingError(u"[%1]."_s.arg(i) + error.path());
        }
    }
    return array;
}

// The template bodies live in this source file, so other translation units can link only against
// the instantiations listed here. A further record type needs its own reader and writer lines.
template QList<AccountDictionaryEntryDTO>
readRecordList<AccountDictionaryEntryDTO>(const QJsonObject&, const QString&);
template QList<AccountFavoriteShortcutDTO>
readRecordList<AccountFavoriteShortcutDTO>(const QJsonObject&, const QString&);
template QList<AccountVoiceAssetDTO> readRecordList<AccountVoiceAssetDTO>(const QJsonObject&,
                                                                          const QString&);
template QJsonArray
writeRecordList<AccountDictionaryEntryDTO>(const QList<AccountDictionaryEntryDTO>&);
template QJsonArray
writeRecordList<AccountFavoriteShortcutDTO>(const QList<AccountFavoriteShortcutDTO>&);
template QJsonArray writeRecordList<AccountVoiceAssetDTO>(const QList<AccountVoiceAssetDTO>&);

} // namespace velliper
