#include "textprocessing/AutoHotwordInbox.h"

#include "core/SharedSettingKeys.h"
#include "dictionary/DictionaryEntry.h"
#include "foundation/Background.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "textprocessing/AutoHotwordKeys.h"

#include <algorithm>
#include <mutex>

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

// The admissible pairs of a value as updateNow() hands it over.
QList<LocalHotwordPair> decodeStored(const QVariant& stored)
{
    return decodeAdmissible(stored.typeId() == QMetaType::QByteArray
                                ? std::optional<QByteArray>(stored.toByteArray())
                                : std::nullopt);
}

// Appends run one at a time, so that a later one never waits behind an earlier one's lock on
// the pool's threads for nothing.
std::mutex& appendLock()
{
    static std::mutex lock;
    return lock;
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
    // One read-modify-write under the settings file's lock: a pair another process appended
    // meanwhile stays.
    settings().updateNow(AutoHotwordKeys::candidates.key(), [&kept](const QVariant& stored) {
        QList<LocalHotwordPair> merged;
        for (const LocalHotwordPair& pair : decodeStored(stored) + kept) {
            if (!merged.contains(pair))
                merged.append(pair);
        }
        std::stable_sort(merged.begin(), merged.end(),
                         [](const LocalHotwordPair& a, const LocalHotwordPair& b) {
                             return compareCanonically(a.pattern, b.pattern) < 0;
                         });
        return QVariant(encode(merged));
    });
    NotificationCenter::shared().post(QString::fromUtf16(kDidAppendNotification));
}

void AutoHotwordInbox::appendLater(const QList<LocalHotwordPair>& pairs)
{
    if (LocalHotwordPair::admissibleOnly(pairs).isEmpty())
        return;
    backgroundThreadPool().start([pairs] {
        const std::lock_guard lock(appendLock());
        append(pairs);
    });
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
        QList<LocalHotwordPair> remaining = decodeStored(stored);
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
