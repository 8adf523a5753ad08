#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velliper {

// The records that carry the personal dictionary, the memories and the voice assets between this
// application and the account service. Keys are the field names; times are seconds since 1970 as
// doubles (fraction kept); optional values are left out when absent, never written as null.
// Readers throw JsonDecodingError naming the failing key; a required key that is missing or null,
// and any value of the wrong JSON type, is an error; unknown keys are ignored. Writers throw
// JsonEncodingError for a time or number that is not finite.

// One dictionary entry. Reading is lenient: only "id" is required, the rest have defaults, a
// negative alias attempt count reads as 0, and the aliases are cleaned (valid pinyin syllables,
// no repeats, at most eight).
struct AccountDictionaryEntryDTO
{
    QString id;
    QString entryType = QStringLiteral("customPhrase");
    QString text;
    qint64 weight = 0;
    bool isDisabled = false;
    QString source = QStringLiteral("app");
    qint64 priority = 0;
    bool isAutoHotword = false;
    qint64 usageCount = 0;
    QList<QStringList> pronunciationAliases;
    qint64 pronunciationAliasAttemptCount = 0;
    QString pronunciationAliasLastFailureKind;
    double modifiedAt = 0;
    std::optional<double> deletedAt;

    QJsonObject toJson() const;
    static AccountDictionaryEntryDTO fromJson(const QJsonObject& object);
    bool operator==(const AccountDictionaryEntryDTO& other) const = default;
};

// One page of dictionary changes and the cursor to ask from next time.
struct AccountDictionaryChangesDTO
{
    QList<AccountDictionaryEntryDTO> entries;
    qint64 cursor = 0;

    QJsonObject toJson() const;
    static AccountDictionaryChangesDTO fromJson(const QJsonObject& object);
    bool operator==(const AccountDictionaryChangesDTO& other) const = default;
};

// What a server-side pronunciation-alias back-fill did. Only read.
struct AccountDictionaryPronunciationBackfillDTO
{
    qint64 requestedTerms = 0;
    qint64 updatedEntries = 0;

    static AccountDictionaryPronunciationBackfillDTO fromJson(const QJsonObject& object);
    bool operator==(const AccountDictionaryPronunciationBackfillDTO& other) const = default;
};

// One memory (favourite shortcut). Every key but "deletedAt" is required.
struct AccountFavoriteShortcutDTO
{
    QString id;
    QString modifier;
    QString subject;
    QStringList aliases;
    QString content;
    QString kind; // "manualText", "contactPhone", "contactField"
    QString contactIdentifier;
    bool enabled = true;
    qint64 usageCount = 0;
    double createdAt = 0;
    double modifiedAt = 0;
    std::optional<double> deletedAt;

    QJsonObject toJson() const;
    static AccountFavoriteShortcutDTO fromJson(const QJsonObject& object);
    bool operator==(const AccountFavoriteShortcutDTO& other) const = default;
};

// One page of memory changes and the cursor to ask from next time.
struct AccountFavoriteShortcutChangesDTO
{
    QList<AccountFavoriteShortcutDTO> shortcuts;
    qint64 cursor = 0;

    QJsonObject toJson() const;
    static AccountFavoriteShortcutChangesDTO fromJson(const QJsonObject& object);
    bool operator==(const AccountFavoriteShortcutChangesDTO& other) const = default;
};

// One voice asset (the record of one dictation). Every key is required but "recoveryTaskId",
// "audioSeconds" and "deletedAt".
struct AccountVoiceAssetDTO
{
    QString id;
    QString platform; // "ios", "macos", "windows"
    QString source;
    QString captureSessionId;
    QString mode;
    QString targetLanguage;
    QString rawTranscript;
    QString processedText;
    QString displayText;
    QString assetStatus;
    std::optional<QString> recoveryTaskId;
    bool hasRecoverableAudio = false;
    std::optional<double> audioSeconds;
    QString audioRetention;
    QString ingestionStatus;
    double generatedAt = 0;
    double modifiedAt = 0;
    std::optional<double> deletedAt;

    QJsonObject toJson() const;
    static AccountVoiceAssetDTO fromJson(const QJsonObject& object);
    bool operator==(const AccountVoiceAssetDTO& other) const = default;
};

// The records of a list under `key` of an answer object; the key is required, and one bad record
// fails the whole list (the error's path names it, e.g. "entries[2].id").
template<typename Record>
QList<Record> readRecordList(const QJsonObject& object, const QString& key);

template<typename Record>
QJsonArray writeRecordList(const QList<Record>& records);

} // namespace velliper
