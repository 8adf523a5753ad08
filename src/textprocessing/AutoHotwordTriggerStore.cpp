/*
 * Maintains the history of learned pairs as one JSON value that is read whole, merged in memory
 * and written back whole. append() starts from what triggers() decodes, lets new pairs replace
 * stored ones with the same key, sorts by time and cuts the list to its limit. The reader
 * synchronises the settings before it looks, the writer after it has set the value.
 */
#include "textprocessing/AutoHotwordTriggerStore.h"

#include "core/SharedSettingKeys.h"
#include "foundation/Json.h"
#include "platform/UserDefaults.h"
#include "textprocessing/AutoHotwordKeys.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString triggerKey(const QString& pattern, const QString& replacement)
{
    // The tab keeps the sides apart: without it, "ab" with "c" and "a" with "bc" would share a
    // key.
    return pattern + u'\t' + replacement;
}

} // namespace

QJsonObject AutoHotwordTriggerStore::Trigger::toJson() const
{
    // QJsonObject orders keys by name, which is the required order.
    return QJsonObject {{u"pattern"_s, pattern},
                        {u"replacement"_s, replacement},
                        {u"updatedAt"_s, json::finiteNumber(updatedAt, u"updatedAt"_s)}};
}

AutoHotwordTriggerStore::Trigger
AutoHotwordTriggerStore::Trigger::fromJson(const QJsonObject& object)
{
    return {json::requireString(object, u"pattern"_s),
            json::requireString(object, u"replacement"_s),
            json::requireDouble(object, u"updatedAt"_s)};
}

QList<AutoHotwordTriggerStore::Trigger> AutoHotwordTriggerStore::triggers()
{
    UserDefaults& defaults = SharedSettingKeys::defaults();
    defaults.synchronize();
    const std::optional<QByteArray> data = AutoHotwordKeys::triggers.value(defaults);
    if (!data)
        return {};
    // One malformed element discards the whole list, because its exception leaves the loop;
    // triggers are not salvaged singly.
    try {
        const QJsonArray array = json::parseArray(*data);
        QList<Trigger> result;
        for (qsizetype i = 0; i < array.size(); ++i)
            result.append(Trigger::fromJson(json::objectAt(array, i)));
        return result;
    } catch (const Error&) {
        return {};
    }
}

void AutoHotwordTriggerStore::append(const QList<LocalHotwordPair>& pairs, const QDateTime& now)
{
    const QList<LocalHotwordPair> kept = LocalHotwordPair::admissibleOnly(pairs);
    if (kept.isEmpty())
        return;
    // One trigger per key, in first-seen order; a later trigger with the same key replaces it.
    QList<Trigger> merged;
    QHash<QString, qsizetype> indexByKey;
    const auto put = [&](const QString& key, Trigger trigger) {
        if (const auto found = indexByKey.constFind(key); found != indexByKey.cend()) {
            // The replacement takes over the old slot, so the positions held in indexByKey stay
            // valid.
            merged[*found] = std::move(trigger);
            return;
        }
        indexByKey.insert(key, merged.size());
        merged.append(std::move(trigger));
    };
    // Stored triggers go in first, so that a pair learned again overwrites its old time with the
    // new one.
    for (const Trigger& stored : triggers())
        put(triggerKey(stored.pattern, stored.replacement), stored);
    const double learnedAt = double(now.toMSecsSinceEpoch()) / 1000.0;
    for (const LocalHotwordPair& pair : kept) {
        const QString pattern = pair.pattern.trimmed();
        const QString replacement = pair.replacement.trimmed();
        if (pattern.isEmpty() || replacement.isEmpty() || pattern == replacement)
            continue;
        put(triggerKey(pattern, replacement), Trigger {pattern, replacement, learnedAt});
    }
    // Newest first puts the oldest at the end, where the cut falls: 238 stored and 5 new triggers
    // make 243, and the last 3 go. The sort is stable because pairs of one call share learnedAt
    // and should keep their order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Trigger& a, const Trigger& b) { return a.updatedAt > b.updatedAt; });
    if (merged.size() > kMaxTriggers)
        merged.resize(kMaxTriggers);
    QJsonArray array;
    try {
        for (const Trigger& trigger : merged)
            array.append(trigger.toJson());
    } catch (const Error&) {
        return; // a value JSON cannot carry: the stored list stays as it was
    }
    UserDefaults& defaults = SharedSettingKeys::defaults();
    AutoHotwordKeys::triggers.set(defaults, json::toCompactBytes(array));
    defaults.synchronize();
}

} // namespace velliper
