#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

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
    // The way out's one wait for other processes' locks, from the first exit save on.
    std::optional<QDeadlineTimer> exitDeadline;
    std::function<void(const QString& filePath)> writeHook; // tests

    static UserDefaultsRegistry& shared();

    bool isCurrent(quint64 expected);
    quint64 currentGeneration();
    std::optional<QDeadlineTimer> currentExitDeadline();
    void runWriteHook(const QString& filePath);
};

// The one thread that writes every suite's file.
SerialQueue& userDefaultsPersistenceQueue();

} // namespace velliper
