/*
 * Converts history rows to and from JSON, singly or as a whole list. Writing is strict: one value
 * that is not finite makes the whole list throw. Reading is lenient: a single row throws when it
 * cannot be read, and the list reader catches that per element, so the readable rows survive in
 * their order.
 */
#include "records/TranscriptionHistoryItem.h"

#include "foundation/Json.h"
#include "records/RecordJson.h"
#include "records/StoredWords.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velliper {

namespace {

QString k(const char* key)
{
    return QString::fromLatin1(key);
}

} // namespace

bool TranscriptionHistoryItem::isRetryable() const
{
    return (status == Status::Retryable || status == Status::Retrying) && recoveryID
        && !recoveryID->isEmpty();
}

QJsonObject TranscriptionHistoryItem::toJson() const
{
    QJsonObject o;
    o.insert(k("id"), id);
    o.insert(k("text"), text);
    o.insert(k("rawText"), rawText);
    o.insert(k("outputText"), outputText);
    o.insert(k("source"), source);
    o.insert(k("mode"), mode);
    // Qualified because the member toJson hides the free function for enumerations; the same holds
    // for fromJson below.
    o.insert(k("status"), velliper::toJson(status));
    recordjson::insertOptionalString(o, k("recoveryID"), recoveryID);
    o.insert(k("targetLanguage"), targetLanguage);
    recordjson::insertOptionalNumber(o, k("audioSeconds"), audioSeconds);
    recordjson::insertDate(o, k("generatedAt"), generatedAt);
    return o;
}

TranscriptionHistoryItem TranscriptionHistoryItem::fromJson(const QJsonObject& o)
{
    TranscriptionHistoryItem item;
    item.id = json::requireString(o, k("id"));
    item.text = json::requireString(o, k("text"));
    // The text has to be read before this line, since it is the fallback here and for the output
    // text.
    item.rawText = json::optionalString(o, k("rawText")).value_or(item.text);
    item.outputText = json::optionalString(o, k("outputText")).value_or(item.text);
    item.source
        = json::optionalString(o, k("source")).value_or(QString::fromUtf16(kStoredDictationSource));
    item.mode = json::optionalString(o, k("mode")).value_or(QString());
    const auto status = o.value(k("status"));
    if (!status.isNull() && !status.isUndefined())
        item.status = velliper::fromJson<Status>(status, k("status"));
    item.recoveryID = json::optionalString(o, k("recoveryID"));
    item.targetLanguage = json::optionalString(o, k("targetLanguage")).value_or(QString());
    item.audioSeconds = json::optionalDouble(o, k("audioSeconds"));
    item.generatedAt = recordjson::requireDate(o, k("generatedAt"));
    return item;
}

std::optional<QList<TranscriptionHistoryItem>>
TranscriptionHistoryItem::listFromJson(const QByteArray& bytes, int* skipped)
{
    // Bytes that are no array return early and leave `skipped` untouched, so a caller should set
    // it beforehand.
    QJsonArray array;
    try {
        array = json::parseArray(bytes);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
    QList<TranscriptionHistoryItem> items;
    int left = 0;
    for (qsizetype i = 0; i < array.size(); ++i) {
        try {
            // objectAt is inside the try as well, so its error also costs just one element. With
            // three elements and no "id" in the second, the result holds the first and third, and
            // the count is 1.
            items.append(fromJson(json::objectAt(array, i)));
        } catch (const Error&) {
            ++left;
        }
    }
    if (skipped)
        *skipped = left;
    return items;
}

QByteArray TranscriptionHistoryItem::listToJson(const QList<TranscriptionHistoryItem>& items)
{
    QJsonArray array;
    for (const TranscriptionHistoryItem& item : items)
        array.append(item.toJson());
    return json::toCompactBytes(array);
}

} // namespace velliper
