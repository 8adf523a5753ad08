#pragma once

#include <QString>

#include <map>
#include <mutex>

namespace velliper {

class SerialQueue;
class UserDefaults;

// The process-wide settings objects, one per suite. A test reset drops them all and starts a new
// generation, so work scheduled for an older one knows not to touch its object.
struct UserDefaultsRegistry
{
    std::mutex mutex;
    std::map<QString, UserDefaults*> instances; // key: suite name, "" for the standard suite
    quint64 generation = 0;

    static UserDefaultsRegistry& shared();

    bool isCurrent(quint64 expected);
    quint64 currentGeneration();
};

// The one thread that writes every suite's file.
SerialQueue& userDefaultsPersistenceQueue();

} // namespace velliper
