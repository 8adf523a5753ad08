#pragma once

#include "core/RawValueEnum.h"
#include "records/ReferenceDate.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velliper {

// One row of the transcription history, made from a voice asset. Its JSON form is the settings
// mirror read by the diagnostic report and the list older versions kept in the settings.
struct TranscriptionHistoryItem
{
    enum class Status { Succeeded, Retryable, Retrying };

    QString id;
    QString text;
    QString rawText;
    QString outputText;
    QString source;
    QString mode;
    Status status = Status::Succeeded;
    std::optional<QString> recoveryID;
    QString targetLanguage;
    std::optional<double> audioSeconds;
    ReferenceDate generatedAt;

    // A retry is offered: retryable or retrying with a recovery id.
    bool isRetryable() const;

    // Keys are the field names; "recoveryID" and "audioSeconds" only when present.
    QJsonObject toJson() const; // throws JsonEncodingError for a value that is not finite
    // Lenient: "id", "text" and "generatedAt" are required; the other keys fall back ("rawText"
    // and "outputText" to the text, "source" to the dictation's stored source, "status" to
    // succeeded, the rest to empty or absent). An unknown status text is an error. Throws
    // JsonDecodingError.
    static TranscriptionHistoryItem fromJson(const QJsonObject& object);

    // The items of a JSON array, one by one: an item that cannot be read is left out. Nothing when
    // the bytes are not a JSON array. `skipped` (when given) counts the items left out.
    static std::optional<QList<TranscriptionHistoryItem>> listFromJson(const QByteArray& bytes,
                                                                       int* skipped = nullptr);
    static QByteArray listToJson(const QList<TranscriptionHistoryItem>& items); // compact

    bool operator==(const TranscriptionHistoryItem&) const = default;
};

template<>
struct RawValueTable<TranscriptionHistoryItem::Status>
{
    using S = TranscriptionHistoryItem::Status;
    static constexpr std::array entries {
        RawValueEntry<S> {S::Succeeded, u"succeeded"},
        RawValueEntry<S> {S::Retryable, u"retryable"},
        RawValueEntry<S> {S::Retrying, u"retrying"},
    };
};

} // namespace velliper
