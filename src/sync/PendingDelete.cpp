/*
 * Stores the queue of waiting deletes as compact JSON and reads it back, all or nothing.
 */
#include "sync/PendingDelete.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

QByteArray PendingDelete::encode(const QList<PendingDelete>& queue)
{
    QJsonArray array;
    for (const PendingDelete& record : queue) {
        QJsonObject object;
        object.insert(u"id"_s, record.id);
        // JSON has no NaN or infinity. Qt would write null, which decode() refuses along with the
        // whole queue, so 0 is written instead.
        object.insert(u"modifiedAt"_s, std::isfinite(record.modifiedAt) ? record.modifiedAt : 0.0);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<PendingDelete>> PendingDelete::decode(const QByteArray& bytes)
{
    QJsonArray array;
    try {
        array = json::parseArray(bytes);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
    QList<PendingDelete> queue;
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(u"id"_s);
        const QJsonValue modifiedAt = object.value(u"modifiedAt"_s);
        // toObject() gives an empty object for other values, so the lookups above are harmless
        // before this check. An empty array yields an empty queue, not nullopt.
        if (!element.isObject() || !id.isString() || !modifiedAt.isDouble())
            return std::nullopt;
        queue.append({id.toString(), modifiedAt.toDouble()});
    }
    return queue;
}

} // namespace velliper
