#include "foundation/Uuid.h"

namespace velliper {

QString uuidString(const QUuid& uuid, UuidCase letterCase)
{
    const QString text = uuid.toString(QUuid::WithoutBraces);
    return letterCase == UuidCase::Upper ? text.toUpper() : text;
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
