#pragma once

#include "platform/ModelContext.h"

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace velliper {

// Runs `work` on `context`'s thread once after a burst of object-store saves that may have
// changed dictionary entries (a save that names its changed types and leaves DictionaryEntry out
// is not one), on the next turn of that thread's event loop. Lasts as long as `context`.
QMetaObject::Connection observeDictionarySaves(QObject* context, std::function<void()> work);

// The saves of dictionary entries this process has begun and ended (ModelContext::saveCounts()):
// unlike observeDictionarySaves(), they tell of a save before its notice reaches any event loop,
// and of one under way. Any thread.
ModelContext::SaveCounts dictionarySaveCounts();

} // namespace velliper
