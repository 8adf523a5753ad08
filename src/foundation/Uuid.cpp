/*
 * Writes UUIDs as fixed-length text and reads that form back. The reader checks the shape itself
 * before calling QUuid, which also accepts other spellings, such as braces.
 */
#include "foundation/Uuid.h"

namespace velliper {

QString uuidString(const QUuid& uuid, UuidCase letterCase)
{
    // Formatted directly: stores write an id per record, and toString() plus toUpper() costs two
    // allocations and a case mapping each time.
    const char* digits = letterCase == UuidCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The buffer starts uninitialized, so the writes below must fill it exactly: 32 digits and 4
    // dashes.
    QString text(36, Qt::Uninitialized);
    QChar* out = text.data();
    const auto put = [&](quint64 value, int count) {
        // Starts at the highest digit and keeps leading zeros: for a count of 4 the shifts are 12,
        // 8, 4, 0, and 0xAB becomes 00AB.
        for (int shift = (count - 1) * 4; shift >= 0; shift -= 4)
            *out++ = QLatin1Char(digits[(value >> shift) & 0xF]);
    };
    put(uuid.data1, 8);
    *out++ = u'-';
    put(uuid.data2, 4);
    *out++ = u'-';
    put(uuid.data3, 4);
    *out++ = u'-';
    // The first two bytes of data4 form the fourth group, the other six the last.
    put(uuid.data4[0], 2);
    put(uuid.data4[1], 2);
    *out++ = u'-';
    for (int i = 2; i < 8; ++i)
        put(uuid.data4[i], 2);
    return text;
}

QString newUuidString(UuidCase letterCase)
{
    return uuidString(QUuid::createUuid(), letterCase);
}

std::optional<QUuid> parseUuid(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        const bool hex
            = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

} // namespace velliper
