#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace velliper {

enum class UuidCase { Upper, Lower };

// 8-4-4-4-12 text without braces. Wire and file ids are upper-case unless stated otherwise.
QString uuidString(const QUuid& uuid, UuidCase letterCase = UuidCase::Upper);
QString newUuidString(UuidCase letterCase = UuidCase::Upper);

// Accepts exactly the 36-character 8-4-4-4-12 form (either case, no braces, no spaces).
std::optional<QUuid> parseUuid(QStringView text);

} // namespace velliper
