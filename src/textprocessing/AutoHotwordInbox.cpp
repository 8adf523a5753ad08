#include "textprocessing/AutoHotwordInbox.h"

#include "core/SharedSettingKeys.h"
#include "dictionary/DictionaryEntry.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "textprocessing/AutoHotwordKeys.h"

#include <algorithm>

namespace velliper {

namespace {

UserDefaults& settings()
{
    return SharedSettingKeys::defaults();
}

// The admissible pairs of stored data; nothing for data that is not a list of pairs.
QList<LocalHotwordPair> decodeAdmissible(const std::optional<QByteArray>& data)
{
    if (!data)
        return {};
    try {
        return LocalHotwordPair::admissibleOnly(
            LocalHotwordPair::listFromJson(json::parseArray(*data)));
    } catch (const Error&) {
        return {};
    }
}

QByteArray encode(const QList<LocalHotwordPair>& pairs)
{
    return json::toCompactBytes(LocalHotwordPair::toJsonArray(pairs));
}

} // namespace

QList<LocalHotwordPair> AutoHotwordInbox::peek()
{
    UserDefaults& defaults = settings();
    defaults.synchronize();
    return decodeAdmissible(AutoHotwordKeys::candidates.value(defaults));
}

void AutoHotwordInbox::append(const QList<LocalHotwordPair>& pairs)
{
    const QList<LocalHotwordPair> kept = LocalHotwordPair::admissibleOnly(pairs);
    if (kept.isEmpty())
        return;
    QList<LocalHotwordPair> merged;
    for (const LocalHotwordPair& pair : peek() + kept) {
        if (!merged.contains(pair))
            merged.append(pair);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const LocalHotwordPair& a, const LocalHotwordPair& b) {
                         return compareCanonically(a.pattern, b.pattern) < 0;
                     });
    UserDefaults& defaults = settings();
    AutoHotwordKeys::candidates.set(defaults, encode(merged));
    defaults.synchronize();
    NotificationCenter::shared().post(QString::fromUtf16(kDidAppendNotification));
}

QList<LocalHotwordPair> AutoHotwordInbox::consume()
{
    const QList<LocalHotwordPair> pairs = peek();
    UserDefaults& defaults = settings();
    AutoHotwordKeys::candidates.remove(defaults);
    defaults.synchronize();
    return pairs;
}

void AutoHotwordInbox::remove(const QList<LocalHotwordPair>& pairs)
{
    if (pairs.isEmpty())
        return;
    settings().updateNow(AutoHotwordKeys::candidates.key(), [&pairs](const QVariant& stored) {
        if (!stored.isValid())
            return QVariant(); // nothing stored: leave it so
        const std::optional<QByteArray> data = stored.typeId() == QMetaType::QByteArray
            ? std::optional<QByteArray>(stored.toByteArray())
            : std::nullopt;
        QList<LocalHotwordPair> remaining = decodeAdmissible(data);
        remaining.removeIf([&pairs](const LocalHotwordPair& pair) { return pairs.contains(pair); });
        return QVariant(encode(remaining));
    });
}

void AutoHotwordInbox::clearLegacyMappingCache()
{
    UserDefaults& defaults = settings();
    AutoHotwordKeys::legacyMappings.remove(defaults);
    defaults.synchronize();
}

} // namespace velliper
