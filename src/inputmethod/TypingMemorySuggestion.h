#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace velliper {

// One learned word of the companion input method, as its suggestions file carries it: a JSON
// object with the keys "text", "trigger", "count", "firstSeenAt", "lastSeenAt" and "status", all
// required. Dates are ISO 8601 date-times without fractional seconds, written in UTC with "Z".
struct TypingMemorySuggestion
{
    static constexpr char16_t kSuggested[] = u"suggested";
    static constexpr char16_t kAccepted[] = u"accepted";

    QString text;
    QString trigger;
    qint64 count = 0;
    QDateTime firstSeenAt;
    QDateTime lastSeenAt;
    QString status;

    bool operator==(const TypingMemorySuggestion&) const = default;

    QJsonObject toJson() const;
    // Nothing when a key is missing or of another type, or a date is not of the form above.
    static std::optional<TypingMemorySuggestion> fromJson(const QJsonObject& object);

    // The file: one JSON array. Decoding is all or nothing.
    static std::optional<std::vector<TypingMemorySuggestion>> decodeList(const QByteArray& json);
    static QByteArray encodeList(const std::vector<TypingMemorySuggestion>& suggestions);

    // "2025-03-01T09:30:00Z"; parsing also takes a "+08:00" offset, never fractional seconds.
    static QString formatDate(const QDateTime& date);
    static std::optional<QDateTime> parseDate(const QString& text);
};

} // namespace velliper
