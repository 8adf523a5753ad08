/*
 * Installs the bundle in one ordered pass: check the source, copy it to a staging path, check the
 * copy, stop the running processes, swap the copy into place, then register and verify it. A step
 * that throws ends the pass, so later steps can rely on the earlier ones. installForCurrentUser
 * lets one caller run the pass and hands its outcome through a shared future to callers that
 * arrive meanwhile. Between processes, a lock file covers everything from staging onwards.
 */
#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "foundation/ProcessWide.h"
#include "inputmethod/BundleFileOperations.h"
#include "inputmethod/InputMethodInstallSupport.h"
#include "inputmethod/InputMethodInstaller.h"
#include "inputmethod/InputMethodProcesses.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The installation itself: one pass of steps, single-flight within the process.

namespace velliper {

using namespace input_method_install;
using namespace bundle_files;

namespace {

ProcessWide<std::shared_ptr<std::function<void(const QString&)>>>& stepHook()
{
    static auto* slot = new ProcessWide<std::shared_ptr<std::function<void(const QString&)>>>;
    return *slot;
}

void runStepHook(const QString& step)
{
    // The local shared_ptr keeps the function alive while it runs, even if setStepHookForTesting
    // replaces it meanwhile. An exception from the hook ends the pass before the named step.
    if (const auto hook = stepHook().get())
        (*hook)(step);
}

// Deletes only a bundle whose metadata parses and carries one of the two identifiers; a foreign or
// unreadable folder at this path stays. A failed removal is ignored, since the new bundle goes to
// a different folder.
void removeLegacyBundleIfOwned(const QString& path)
{
    if (!itemExists(path))
        return;
    const auto metadata = InputMethodInstaller::inputMethodBundleMetadata(path);
    if (!metadata
        || (metadata->bundleIdentifier != str(InputMethodInstaller::kLegacyBundleIdentifier)
            && metadata->bundleIdentifier != str(InputMethodInstaller::kBundleIdentifier)))
        return;
    logInfo(u"legacy.remove path=%1 bundle=%2"_s.arg(path, metadata->bundleIdentifier));
    ignoreErrors([&] { removeItem(path); });
}

void replaceInstalledBundle(const QString& staged)
{
    const QString target = InputMethodInstaller::installedBundleURL();
    logInfo(u"install.replace.start staged=%1 target=%2"_s.arg(staged, target));
    const QByteArray nativeStaged = QFile::encodeName(staged);
    const QByteArray nativeTarget = QFile::encodeName(target);
    if (itemExists(target)) {
        // One atomic swap: the old copy lands on the staging path and is removed below.
        if (::renameat2(AT_FDCWD, nativeStaged.constData(), AT_FDCWD, nativeTarget.constData(),
                        RENAME_EXCHANGE)
            != 0) {
            // Only these two errors lead to the pair of plain renames; anything else, such as
            // EACCES, is thrown with the old copy still in place.
            if (errno != EINVAL && errno != ENOSYS)
                throwFileError(errno, target);
            // A file system without the swap: move the old copy aside, then put the new one in.
            const QString aside = staged + u".old"_s;
            // rename cannot replace a folder that has contents, so a leftover of an interrupted
            // pass has to go first.
            if (itemExists(aside))
                removeItem(aside);
            if (::rename(nativeTarget.constData(), QFile::encodeName(aside).constData()) != 0)
                throwFileError(errno, target);
            if (::rename(nativeStaged.constData(), nativeTarget.constData()) != 0) {
                // Saved first because the rename that puts the old copy back may overwrite errno.
                const int error = errno;
                ::rename(QFile::encodeName(aside).constData(), nativeTarget.constData());
                throwFileError(error, target);
            }
            removeItem(aside);
        }
        // After a swap the old copy lies here; after the two renames the path is already vacant
        // and there is nothing to remove.
        if (itemExists(staged))
            removeItem(staged);
    } else if (::rename(nativeStaged.constData(), nativeTarget.constData()) != 0) {
        throwFileError(errno, target);
    }
    logInfo(u"install.replace.done target=%1"_s.arg(target));
}

void registerInputSource()
{
    const QString target = InputMethodInstaller::installedBundleURL();
    logInfo(u"tis_register.start path=%1"_s.arg(target));
    const auto metadata = InputMethodInstaller::inputMethodBundleMetadata(target);
    InputMethodRegistration registration;
    registration.addonName = str(InputMethodInstaller::kBundleIdentifier);
    registration.inputMethodName = str(InputMethodInstaller::kInputModeID);
    registration.displayName = u"桥岚拼音"_s;
    registration.version
        = metadata ? metadata->version + u" ("_s + metadata->build + u')' : QString();
    QString library
        = target + u"/Contents/Frameworks/"_s + InputMethodInstaller::fcitxAddonLibraryFile();
    // Leaves a path ending in "libvelliper_fcitx5_addon". Exactly three characters go, so
    // fcitxAddonLibraryFile must keep returning a name that ends in ".so".
    library.chop(3); // Fcitx 5 appends ".so"
    registration.libraryPath = library;
    registration.languageCode = u"zh_CN"_s;
    registration.label = u"桥"_s;
    const int status = InputSourceRegistry::shared()->registerInputMethod(registration);
    logInfo(u"tis_register.done status=%1 path=%2"_s.arg(status).arg(target));
    // The status becomes the error code, which describeRegistrationFailure later turns into words.
    if (status != 0)
        throw Error(str(InputMethodInstaller::kRegisterDomain), status);
}

void finalizeRegistration()
{
    // Asks the registry again rather than relying on the registration's zero status. A duplicate
    // root or mode fails here just as a missing one does, because isReady wants exactly one of
    // each.
    const TISInputModeStatus status = InputMethodInstaller::tisInputModeStatus();
    if (!status.isReady()) {
        InputMethodInstaller::logTISState(u"verify_failed"_s);
        Error failure(str(InputMethodInstaller::kVerificationDomain), 1,
                      u"输入法安装后未被系统登记为可添加输入源"_s);
        failure.userInfo.insert(u"rootCount"_s, status.rootCount);
        failure.userInfo.insert(u"modeCount"_s, status.modeCount);
        failure.userInfo.insert(u"modeSelectable"_s, status.modeSelectable);
        throw failure;
    }
    logInfo(u"install.verified tis_selectable=1"_s);
}

void validateRimeRuntime(const QString& bundle)
{
    logInfo(u"rime_runtime.validate.start bundle=%1"_s.arg(bundle));
    if (InputMethodInstaller::rimeRuntimeIsValid(bundle)) {
        logInfo(u"rime_runtime.validate.done"_s);
        return;
    }
    logError(u"rime_runtime.validate.failed bundle=%1"_s.arg(bundle));
    throw Error(str(InputMethodInstaller::kRimeRuntimeDomain), 1,
                u"输入法缺少 Rime 候选引擎资源"_s);
}

void removeStagedBundleIfPresent(const QString& staged)
{
    if (!itemExists(staged))
        return;
    logInfo(u"install.remove_staging path=%1"_s.arg(staged));
    ignoreErrors([&] { removeItem(staged); });
}

void runInstallPass()
{
    const QString target = InputMethodInstaller::installedBundleURL();
    const QString staged = InputMethodInstaller::temporaryInstallBundleURL();
    logInfo(u"install.start target=%1"_s.arg(target));
    const QString source = InputMethodInstaller::bundledInputMethodURL(true);
    logInfo(u"install.source path=%1"_s.arg(source));
    InputMethodInstaller::validateInstallableBundle(source, u"source"_s);
    // An incomplete bundle must never replace a working install: check it before anything
    // is removed, stopped or replaced.
    validateRimeRuntime(source);
    removeLegacyBundleIfOwned(InputMethodInstaller::legacyBundleURL());
    // Has to come before the lock, whose file lies in this folder. mkpath gives no errno, so one
    // is chosen: ENOTDIR when something already occupies the path, else EACCES.
    if (!QDir().mkpath(InputMethodInstaller::inputMethodsDirectory()))
        throwFileError(itemExists(InputMethodInstaller::inputMethodsDirectory()) ? ENOTDIR : EACCES,
                       InputMethodInstaller::inputMethodsDirectory());
    // Another process installing at the same time shares the staging path.
    const FileLock crossProcess(InputMethodInstaller::inputMethodsDirectory() + u"/."_s
                                + str(InputMethodInstaller::kBundleFileName) + u".lock"_s);

    // Declared after the lock and therefore destroyed before it, so staging is cleared while the
    // lock is still held. It also runs on success, when the path is already vacant.
    struct StagingCleanup
    {
        QString path;
        ~StagingCleanup() { removeStagedBundleIfPresent(path); }
    } cleanup {staged};

    if (itemExists(staged)) {
        logInfo(u"install.remove_stale_staging path=%1"_s.arg(staged));
        removeItem(staged);
    }
    runStepHook(u"stage"_s);
    copyItem(source, staged);
    logInfo(u"install.stage_done target=%1"_s.arg(staged));
    // The copy is checked before any process is stopped, so an incomplete one leaves the working
    // install running.
    InputMethodInstaller::validateInstallableBundle(staged, u"staged"_s);
    validateRimeRuntime(staged);
    runStepHook(u"terminate"_s);
    terminateRunningInputMethodProcesses();
    runStepHook(u"replace"_s);
    replaceInstalledBundle(staged);
    logInfo(u"install.copy_done target=%1"_s.arg(target));
    InputMethodInstaller::validateInstallableBundle(target, u"installed"_s);
    runStepHook(u"register"_s);
    registerInputSource();
    finalizeRegistration();
    validateRimeRuntime(target);
    InputMethodInstaller::logTISState(u"after_install"_s);
}

// The mutex guards current, which is valid from the start of a pass until its outcome has been set
// and the runner clears it.
struct InFlightInstall
{
    std::mutex mutex;
    std::shared_future<void> current;
};

InFlightInstall& inFlight()
{
    static auto* state = new InFlightInstall;
    return *state;
}

} // namespace

void InputMethodInstaller::installForCurrentUser()
{
    InFlightInstall& state = inFlight();
    std::unique_lock lock(state.mutex);
    if (state.current.valid()) {
        const std::shared_future<void> running = state.current;
        // Released before waiting: the running call needs this mutex to clear current, so holding
        // it here would deadlock both.
        lock.unlock();
        logInfo(u"install.join"_s);
        running.get();
        return;
    }
    std::promise<void> promise;
    state.current = promise.get_future().share();
    lock.unlock();
    try {
        runInstallPass();
        promise.set_value();
    } catch (...) {
        // Every exception type is kept, and get rethrows it to the runner and to each caller that
        // joined.
        promise.set_exception(std::current_exception());
    }
    // Cleared only after the outcome is set: a caller arriving in between joins the finished pass
    // and gets its result at once, while one arriving later starts a new pass.
    lock.lock();
    const std::shared_future<void> finished = std::exchange(state.current, {});
    lock.unlock();
    finished.get();
}

bool InputMethodInstaller::isInstallInProgress()
{
    InFlightInstall& state = inFlight();
    std::lock_guard lock(state.mutex);
    return state.current.valid();
}

void InputMethodInstaller::setStepHookForTesting(std::function<void(const QString& step)> hook)
{
    // An empty function is stored as a null pointer, which runStepHook skips; calling the empty
    // function itself would throw std::bad_function_call.
    stepHook().set(hook ? std::make_shared<std::function<void(const QString&)>>(std::move(hook))
                        : nullptr);
}

} // namespace velliper
