#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace velliper {

// One remote delete waiting for the service: the row's id as queued (an upper-case UUID when this
// application queued it, anything when read back) and the time given with the delete, in seconds
// since 1970.
struct PendingDelete
{
    QString id;
    double modifiedAt = 0;

    bool operator==(const PendingDelete&) const = default;

    // A JSON array of {"id": text, "modifiedAt": number}.
    static QByteArray encode(const QList<PendingDelete>& queue);
    // Nothing unless the bytes are such an array with both keys in every element.
    static std::optional<QList<PendingDelete>> decode(const QByteArray& bytes);
};

} // namespace velliper
