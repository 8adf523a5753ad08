/*
 * Converts suggestions between structs and the JSON array of the suggestions file. Reading runs
 * from decodeList through fromJson to integerValue and parseDate; each reports bad input as an
 * empty optional, so one bad element rejects the whole list. Writing runs from encodeList through
 * toJson to formatDate. Dates are written to whole seconds, so milliseconds do not survive a round
 * trip.
 */
#include "inputmethod/TypingMemorySuggestion.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Takes 3 and 3.0; refuses 2.5, and also "3", because a string is not converted.
std::optional<qint64> integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Whole numbers only, and only those a double carries exactly.
    if (!std::isfinite(number) || std::trunc(number) != number
        || std::abs(number) > 9007199254740992.0)
        return std::nullopt;
    // The checks above keep this cast defined: converting a NaN, an infinity or a double beyond
    // the qint64 range would be undefined behaviour.
    return qint64(number);
}

} // namespace

QString TypingMemorySuggestion::formatDate(const QDateTime& date)
{
    // The conversion to UTC has to come first, since the "Z" is appended whatever zone the date
    // was in.
    return date.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss"_s) + u'Z';
}

std::optional<QDateTime> TypingMemorySuggestion::parseDate(const QString& text)
{
    static const QRegularExpression pattern(
        uR"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):(\d{2}))$)"_s);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    // The pattern only counts digits, so 2025-02-30 or 25:00:00 gets this far and is refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (match.captured(7) != u"Z") {
        const int hours = match.captured(9).toInt();
        const int minutes = match.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+08:00" gives 28800 and "-05:30" gives -19800 seconds; 09:30:00+08:00 is thus returned
        // as 01:30:00 UTC.
        offset = (hours * 3600 + minutes * 60) * (match.captured(8) == u"-" ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

QJsonObject TypingMemorySuggestion::toJson() const
{
    return QJsonObject {
        {u"text"_s, text},
        {u"trigger"_s, trigger},
        {u"count"_s, double(count)},
        {u"firstSeenAt"_s, formatDate(firstSeenAt)},
        {u"lastSeenAt"_s, formatDate(lastSeenAt)},
        {u"status"_s, status},
    };
}

std::optional<TypingMemorySuggestion> TypingMemorySuggestion::fromJson(const QJsonObject& object)
{
    const QJsonValue text = object.value(u"text"_s);
    const QJsonValue trigger = object.value(u"trigger"_s);
    const QJsonValue first = object.value(u"firstSeenAt"_s);
    const QJsonValue last = object.value(u"lastSeenAt"_s);
    const QJsonValue status = object.value(u"status"_s);
    const auto count = integerValue(object.value(u"count"_s));
    // The types are tested before any conversion because QJsonValue::toString turns a non-string
    // into an empty string, which would hide a damaged entry.
    if (!text.isString() || !trigger.isString() || !first.isString() || !last.isString()
        || !status.isString() || !count)
        return std::nullopt;
    const auto firstSeen = parseDate(first.toString());
    const auto lastSeen = parseDate(last.toString());
    if (!firstSeen || !lastSeen)
        return std::nullopt;
    return TypingMemorySuggestion {text.toString(), trigger.toString(), *count,
                                   *firstSeen,      *lastSeen,          status.toString()};
}

std::optional<std::vector<TypingMemorySuggestion>>
TypingMemorySuggestion::decodeList(const QByteArray& json)
{
    QJsonArray array;
    try {
        array = json::parseArray(json);
    } catch (const JsonDecodingError&) {
        // Nothing stands for unreadable JSON, while "[]" gives an empty list, so callers can tell
        // the two apart.
        return std::nullopt;
    }
    std::vector<TypingMemorySuggestion> list;
    for (const QJsonValue element : array) {
        if (!element.isObject())
            return std::nullopt;
        auto suggestion = fromJson(element.toObject());
        if (!suggestion)
            return std::nullopt;
        list.push_back(std::move(*suggestion));
    }
    return list;
}

QByteArray
TypingMemorySuggestion::encodeList(const std::vector<TypingMemorySuggestion>& suggestions)
{
    QJsonArray array;
    for (const TypingMemorySuggestion& suggestion : suggestions)
        array.append(suggestion.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace velliper
