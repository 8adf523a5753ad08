#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace velliper {

// Runs `work` on `context`'s thread once after a burst of object-store saves that may have
// changed dictionary entries (a save that names its changed types and leaves DictionaryEntry out
// is not one), on the next turn of that thread's event loop. Lasts as long as `context`.
QMetaObject::Connection observeDictionarySaves(QObject* context, std::function<void()> work);

} // namespace velliper
