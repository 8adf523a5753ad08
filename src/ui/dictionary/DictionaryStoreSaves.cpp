/*
 * Turns the store's save notifications into one call of `work` per burst, leaving out saves that
 * cannot concern dictionary entries, and gives the save counts for that type.
 */
#include "ui/dictionary/DictionaryStoreSaves.h"

#include "foundation/NotificationCenter.h"
#include "platform/ModelContext.h"

#include <QTimer>

#include <memory>

namespace velliper {

using namespace Qt::StringLiterals;

namespace {

bool mayHaveChangedDictionaryEntries(const Notification& notification)
{
    if (notification.name != QStringView(kModelStoreDidSaveNotification))
        return false;
    const QVariant entities = notification.userInfo.value(u"entities"_s);
    // A notification without `entities` counts as a change, since it does not say what was saved.
    return !entities.isValid() || entities.toStringList().contains(u"DictionaryEntry"_s);
}

} // namespace

QMetaObject::Connection observeDictionarySaves(QObject* context, std::function<void()> work)
{
    auto pending = std::make_shared<bool>(false);
    return NotificationCenter::shared().observe(
        QString::fromUtf16(kModelStoreDidSaveNotification), context,
        [context, pending, work = std::move(work)](const Notification& notification) {
            if (!mayHaveChangedDictionaryEntries(notification))
                return;
            // Three saves before the timer fires give one call: the first sets the flag, the other
            // two return here.
            if (std::exchange(*pending, true))
                return;
            // The flag is cleared before `work` runs, so a save made during it is followed by
            // another call.
            QTimer::singleShot(0, context, [pending, work] {
                *pending = false;
                work();
            });
        });
}

ModelContext::SaveCounts dictionarySaveCounts()
{
    return ModelContext::saveCounts(u"DictionaryEntry"_s);
}

} // namespace velliper
