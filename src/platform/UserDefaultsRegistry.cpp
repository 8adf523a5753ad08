/*
 * Creates the process's settings objects on first request, one per suite, and hands out the same
 * object until a test reset. The instance map, the generation, the exit deadline and the write
 * hook are shared state behind the registry's mutex. The exit save, the hook call and the reset
 * copy or take what they need under that mutex and do the slow work after releasing it, because
 * the mutex is not recursive and other threads need it too.
 */
#include "platform/UserDefaultsRegistry.h"

#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/SerialQueue.h"
#include "foundation/TestHooks.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>

#include <vector>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QString standardFilePath()
{
    return paths::configHome() + u'/' + QString::fromUtf16(paths::kApplicationFolderName) + u'/'
        + Bundle::bundleIdentifier() + u".json"_s;
}

QString suiteFilePath(const QString& suiteName)
{
    // The group suite lives in the shared container. Without a container the path is empty, which
    // suite() answers with nullptr.
    if (suiteName == QString::fromUtf16(UserDefaults::kAppGroupSuite)) {
        const QString container = paths::appGroupContainer();
        if (container.isEmpty())
            return {};
        return container + u"/Preferences/"_s + suiteName + u".json"_s;
    }
    return paths::configHome() + u'/' + QString::fromUtf16(paths::kApplicationFolderName) + u'/'
        + suiteName + u".json"_s;
}

} // namespace

UserDefaultsRegistry& UserDefaultsRegistry::shared()
{
    // Allocated once and never deleted, so it is still there for code that runs during static
    // destruction. The reset is registered in the same initialiser and therefore only once.
    static auto* registry = [] {
        auto* created = new UserDefaultsRegistry;
        registerTestReset([] { UserDefaults::resetAllForTesting(); });
        return created;
    }();
    return *registry;
}

// The answer can be outdated as soon as the lock is released. The reset allows for that by waiting
// for the persistence queue before it deletes anything.
bool UserDefaultsRegistry::isCurrent(quint64 expected)
{
    std::lock_guard lock(mutex);
    return generation == expected;
}

quint64 UserDefaultsRegistry::currentGeneration()
{
    std::lock_guard lock(mutex);
    return generation;
}

std::optional<QDeadlineTimer> UserDefaultsRegistry::currentExitDeadline()
{
    std::lock_guard lock(mutex);
    return exitDeadline;
}

void UserDefaultsRegistry::runWriteHook(const QString& filePath)
{
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(mutex);
        // The hook is called on a copy after unlocking, so it may use the registry itself or
        // replace the hook without a deadlock.
        hook = writeHook;
    }
    if (hook)
        hook(filePath);
}

void UserDefaults::setWriteHookForTesting(std::function<void(const QString& filePath)> hook)
{
    auto& registry = UserDefaultsRegistry::shared();
    std::lock_guard lock(registry.mutex);
    registry.writeHook = std::move(hook);
}

SerialQueue& userDefaultsPersistenceQueue()
{
    static auto* queue = new SerialQueue(u"com.norvessa.velliper.defaults"_s);
    return *queue;
}

UserDefaults& UserDefaults::standard()
{
    auto& registry = UserDefaultsRegistry::shared();
    std::lock_guard lock(registry.mutex);
    // The empty name is the key of the standard suite; operator[] adds a null slot the first time.
    auto& slot = registry.instances[QString()];
    if (!slot)
        slot = new UserDefaults(QString(), standardFilePath());
    return *slot;
}

UserDefaults* UserDefaults::suite(const QString& suiteName)
{
    // The bundle's own identifier is the standard suite, not a suite of its own.
    if (!paths::isSafePathComponent(suiteName) || suiteName == Bundle::bundleIdentifier())
        return nullptr;
    auto& registry = UserDefaultsRegistry::shared();
    std::lock_guard lock(registry.mutex);
    auto& slot = registry.instances[suiteName];
    if (!slot) {
        const QString path = suiteFilePath(suiteName);
        if (path.isEmpty() || !paths::ensurePrivateDirectory(QFileInfo(path).path())) {
            // The look-up above has already inserted a null entry. Left in the map it would be
            // handed to synchronizeAll() as an object; erased, the next call simply tries again.
            registry.instances.erase(suiteName);
            return nullptr;
        }
        slot = new UserDefaults(suiteName, path);
    }
    return slot;
}

UserDefaults& UserDefaults::appGroupOrStandard()
{
    const QString name = QString::fromUtf16(kAppGroupSuite);
    if (UserDefaults* group = suite(name))
        return *group;
    // The group's name stays on the standard suite's search list, and object() calls suite() for
    // it on each search, so group values are found once the group can be opened.
    UserDefaults& fallback = standard();
    fallback.addSuite(name);
    return fallback;
}

bool UserDefaults::synchronizeAll()
{
    auto& registry = UserDefaultsRegistry::shared();
    std::vector<UserDefaults*> open;
    QDeadlineTimer deadline;
    {
        std::lock_guard lock(registry.mutex);
        // Only the pointers are collected here, leaving the registry free for other threads while
        // the files are written.
        for (const auto& [name, instance] : registry.instances)
            open.push_back(instance);
        // One wait for all: the quit must not wait once per suite, nor once per exit save (the
        // one after the background work has ended waits only a moment).
        if (!registry.exitDeadline)
            registry.exitDeadline = QDeadlineTimer(kExitLockWait);
        deadline = *registry.exitDeadline;
    }
    // Still a moment past it, for the suites of this call together: long enough for a write under
    // way to end, so that ours, made after it, is not replaced by it nor replaces it.
    if (deadline.remainingTimeAsDuration() < kExitLastWait)
        deadline = QDeadlineTimer(kExitLastWait);
    qCInfo(lcUserDefaults()) << "[UserDefaults] synchronize_all suites=" << open.size();
    bool all = true;
    // persistBeforeExit() stands left of the && so that a failure in one suite does not keep the
    // remaining ones from being saved.
    for (UserDefaults* suite : open)
        all = suite->persistBeforeExit(deadline) && all;
    return all;
}

void UserDefaults::resetAllForTesting()
{
    auto& registry = UserDefaultsRegistry::shared();
    std::map<QString, UserDefaults*> dropped;
    {
        std::lock_guard lock(registry.mutex);
        // The generation changes under the same lock that empties the map, so queued work that
        // asks isCurrent() from now on sees that its object is about to go.
        ++registry.generation;
        dropped.swap(registry.instances);
        registry.exitDeadline.reset();
    }
    // Waits without holding the registry's mutex, since a task still running may need it to ask
    // for the generation or the deadline.
    userDefaultsPersistenceQueue().sync(
        [] {}); // nothing scheduled before the reset may still be running
    for (auto& [name, instance] : dropped)
        delete instance;
}

} // namespace velliper
