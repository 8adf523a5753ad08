#pragma once

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>

namespace velliper {

// Runs `work` on `context`'s thread once after a burst of object-store saves that may have
// changed dictionary entries (a save that names its changed types and leaves DictionaryEntry out
// is not one), on the next turn of that thread's event loop. Lasts as long as `context`.
QMetaObject::Connection observeDictionarySaves(QObject* context, std::function<void()> work);

// How many saves that may have changed dictionary entries this process has made, counted on the
// saving thread as each save ends, since the first call: unlike observeDictionarySaves(), it
// knows of a save before the save's notice reaches any event loop. Any thread.
std::uint64_t dictionarySaveCount();

} // namespace velliper
