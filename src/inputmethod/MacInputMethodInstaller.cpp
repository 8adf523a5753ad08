/*
 * Installs the bundled input method into the user's data folder, registers it and reports its
 * state. A pass checks the source bundle, copies it to a staging path, checks the copy, stops
 * running processes, swaps the copy into place, then registers it and verifies the registration.
 * Each failed step throws an error whose domain installFailureSummary turns into a short message.
 * Callers in one process share a single pass through the in-flight future, and a lock file covers
 * other processes. installState compares the same metadata, runtime files and registry entries
 * without changing them.
 */
#include "inputmethod/MacInputMethodInstaller.h"

#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/ProcessWide.h"
#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using Installer = MacInputMethodInstaller;

QString str(const char16_t* text)
{
    return QString::fromUtf16(text);
}

void logInfo(const QString& message)
{
    qCInfo(lcMacInputMethodInstall()).noquote() << u"[InputMethodInstall] "_s + message;
}

void logError(const QString& message)
{
    qCWarning(lcMacInputMethodInstall()).noquote() << u"[InputMethodInstall] "_s + message;
}

// Allocated on first use and not deleted, so it stays reachable while other static objects are
// being destroyed at exit.
ProcessWide<QString>& resourcesOverride()
{
    static auto* slot = new ProcessWide<QString>;
    return *slot;
}

ProcessWide<std::shared_ptr<std::function<void(const QString&)>>>& stepHook()
{
    static auto* slot = new ProcessWide<std::shared_ptr<std::function<void(const QString&)>>>;
    return *slot;
}

void runStepHook(const QString& step)
{
    // The local copy of the pointer keeps the hook alive while it runs, even if another one is set
    // meanwhile. An exception from the hook is not caught here and ends the install pass at that
    // step.
    if (const auto hook = stepHook().get())
        (*hook)(step);
}

// ---- file operations (NSCocoaErrorDomain codes) ---------------------------------------------

[[noreturn]] void throwFileError(int error, const QString& path)
{
    // Default for errors not listed below. ENOENT gives 4, EROFS gives 513 and EDQUOT gives 640,
    // while EIO and EEXIST stay at 512.
    qint64 code = 512; // write failed
    if (error == ENOENT)
        code = 4;
    else if (error == EACCES || error == EPERM || error == EROFS)
        code = 513;
    else if (error == ENOSPC || error == EDQUOT)
        code = 640;
    Error failure(str(kCocoaErrorDomain), code, u"文件操作失败"_s);
    failure.userInfo.insert(u"NSFilePath"_s, path);
    // The errno is kept as well because the mapping loses detail: EACCES and EROFS both become
    // 513.
    failure.userInfo.insert(u"NSUnderlyingErrorCode"_s, error);
    throw failure;
}

// Something is at `path`, a dangling symbolic link included.
bool itemExists(const QString& path)
{
    struct stat info
    {
    };
    // lstat looks at the link itself, where stat would follow it and fail on a dangling one. A
    // failure of the call for another reason, such as a parent folder that may not be searched,
    // also reads as absent.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Removes a file, link or folder tree, and throws if nothing is at the path, so callers test
// itemExists first or wrap the call in ignoreErrors.
void removeItem(const QString& path)
{
    struct stat info
    {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0)
        throwFileError(errno, path);
    // The type comes from lstat, so a symbolic link to a folder is not taken for a folder: it goes
    // to unlink, and the folder it points to stays untouched.
    if (S_ISDIR(info.st_mode)) {
        // removeRecursively reports only success or failure, so the errno is chosen from what is
        // left: something still there gives EACCES, and so code 513; nothing there gives ENOENT,
        // and so code 4.
        if (!QDir(path).removeRecursively())
            throwFileError(itemExists(path) ? EACCES : ENOENT, path);
    } else if (::unlink(native.constData()) != 0) {
        throwFileError(errno, path);
    }
}

void ignoreErrors(const std::function<void()>& work)
{
    // Catches Error alone; an exception of another type still reaches the caller.
    try {
        work();
    } catch (const Error&) { }
}

// Copies a folder tree: files with their permissions, symbolic links as links.
void copyItem(const QString& source, const QString& destination)
{
    const QByteArray nativeSource = QFile::encodeName(source);
    const QByteArray nativeDestination = QFile::encodeName(destination);
    struct stat info
    {
    };
    // As in removeItem, lstat keeps links apart from what they point to. With stat, a link to a
    // folder would be copied as a full second tree.
    if (::lstat(nativeSource.constData(), &info) != 0)
        throwFileError(errno, source);
    if (S_ISLNK(info.st_mode)) {
        QByteArray link(4096, '\0');
        const ssize_t length = ::readlink(nativeSource.constData(), link.data(), link.size() - 1);
        if (length < 0)
            throwFileError(errno, source);
        // The link text is copied unchanged. A relative link inside the bundle therefore points
        // into the copy, while an absolute one keeps pointing to its old place.
        link.truncate(length);
        if (::symlink(link.constData(), nativeDestination.constData()) != 0)
            throwFileError(errno, destination);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        // Masking with 07777 drops the file type and keeps the permission bits: 040755 becomes
        // 0755. mkdir fails with EEXIST when the destination is already there, so the staging path
        // must be cleared before the copy starts.
        if (::mkdir(nativeDestination.constData(), info.st_mode & 07777) != 0)
            throwFileError(errno, destination);
        // Hidden and System bring in dot files and dangling links, which a plain listing leaves
        // out. NoDotAndDotDot is essential, since following "." would recurse without end.
        const QStringList entries = QDir(source).entryList(QDir::AllEntries | QDir::Hidden
                                                           | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries)
            copyItem(source + u'/' + entry, destination + u'/' + entry);
        return;
    }
    if (!S_ISREG(info.st_mode))
        return; // sockets and devices have no place in a bundle
    // QFile::copy never overwrites, so an existing destination is an error. Both errno values
    // chosen here map to code 512; the underlying code in userInfo tells them apart.
    if (!QFile::copy(source, destination))
        throwFileError(itemExists(destination) ? EEXIST : EIO, destination);
}

// ---- reading a bundle ------------------------------------------------------------------------

std::optional<QString> stringValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // A number, null or missing key gives no value, but an empty string is accepted as a value.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString bundleMetadataPath(const QString& bundle)
{
    return bundle + u"/Contents/Info.json"_s;
}

// ---- running processes of the installed bundle ----------------------------------------------

// Processes of this user whose executable lies inside the installed bundle.
std::vector<pid_t> runningInputMethodProcesses()
{
    // A function of the same name and signature is declared in InputMethodProcesses.h, in the
    // enclosing namespace. This one has internal linkage, so the two can coexist, but including
    // that header here would make the unqualified calls below ambiguous.
    const QString prefix = QDir::cleanPath(Installer::installedBundleURL()) + u'/';
    std::vector<pid_t> pids;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        struct stat info
        {
        };
        const QByteArray procPath = QFile::encodeName(u"/proc/"_s + entry);
        // The owner of the /proc folder is taken as the owner of the process. A process that ended
        // since the listing makes stat fail and is skipped like one of another user.
        if (::stat(procPath.constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        QByteArray exe(4096, '\0');
        const ssize_t length
            = ::readlink((procPath + "/exe").constData(), exe.data(), exe.size() - 1);
        // Must come before truncate: readlink returns -1 on failure, which is no usable length.
        if (length <= 0)
            continue; // ended, or a zombie
        exe.truncate(length);
        if (QFile::decodeName(exe).startsWith(prefix))
            pids.push_back(pid);
    }
    return pids;
}

// ---- installation steps ------------------------------------------------------------------------

void removeLegacyBundleIfOwned(const QString& path)
{
    // Deletes the old bundle only if its metadata can be read in full and carries one of the two
    // known identifiers. A folder with unreadable metadata or a foreign identifier is left alone.
    if (!itemExists(path))
        return;
    const auto metadata = Installer::inputMethodBundleMetadata(path);
    if (!metadata
        || (metadata->bundleIdentifier != str(Installer::kLegacyBundleIdentifier)
            && metadata->bundleIdentifier != str(Installer::kBundleIdentifier)))
        return;
    logInfo(u"legacy.remove path=%1 bundle=%2"_s.arg(path, metadata->bundleIdentifier));
    // A legacy copy that cannot be removed does not stop the install, because the new bundle goes
    // to a different folder.
    ignoreErrors([&] { removeItem(path); });
}

// Returns as soon as no matching process is left, or after sending SIGKILL to the rest. It does
// not wait for those kills to take effect and reports nothing to the caller.
void terminateRunningInputMethodProcesses()
{
    using Clock = std::chrono::steady_clock;
    const std::vector<pid_t> running = runningInputMethodProcesses();
    if (running.empty()) {
        logInfo(u"running_input_method.none"_s);
        return;
    }
    logInfo(u"running_input_method.terminate count=%1"_s.arg(running.size()));
    for (const pid_t pid : running) {
        logInfo(u"running_input_method.terminate.request pid=%1"_s.arg(pid));
        ::kill(pid, SIGTERM);
    }
    // With a pause of 50 ms between looks, 2000 ms allow about 40 looks at /proc before force is
    // used. The steady clock keeps the wait unaffected by changes to the system time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(2000);
    while (Clock::now() < deadline) {
        if (runningInputMethodProcesses().empty()) {
            logInfo(u"running_input_method.terminate.done"_s);
            return;
        }
        QThread::msleep(50);
    }
    for (const pid_t pid : runningInputMethodProcesses()) {
        logInfo(u"running_input_method.force_terminate pid=%1"_s.arg(pid));
        ::kill(pid, SIGKILL);
    }
}

// Moves the staged bundle to the install path. Both paths lie in the input methods folder, so the
// moves are renames rather than copies. On success nothing is left at the staging path.
void replaceInstalledBundle(const QString& staged)
{
    const QString target = Installer::installedBundleURL();
    logInfo(u"install.replace.start staged=%1 target=%2"_s.arg(staged, target));
    const QByteArray nativeStaged = QFile::encodeName(staged);
    const QByteArray nativeTarget = QFile::encodeName(target);
    if (itemExists(target)) {
        // One atomic swap: the old copy lands on the staging path and is removed below.
        if (::renameat2(AT_FDCWD, nativeStaged.constData(), AT_FDCWD, nativeTarget.constData(),
                        RENAME_EXCHANGE)
            != 0) {
            // Just these two errors lead to the fallback. With another error the swap has changed
            // nothing, so throwing leaves the installed copy where it was.
            if (errno != EINVAL && errno != ENOSYS)
                throwFileError(errno, target);
            // A file system without the swap: move the old copy aside, then put the new one in.
            const QString aside = staged + u".old"_s;
            // A copy set aside by a pass that was cut short may still be here, and renaming a
            // folder onto one that is not empty fails.
            if (itemExists(aside))
                removeItem(aside);
            if (::rename(nativeTarget.constData(), QFile::encodeName(aside).constData()) != 0)
                throwFileError(errno, target);
            if (::rename(nativeStaged.constData(), nativeTarget.constData()) != 0) {
                // Saved before the old copy is moved back, since that rename may overwrite errno
                // and the caller would then see the wrong cause.
                const int error = errno;
                ::rename(QFile::encodeName(aside).constData(), nativeTarget.constData());
                throwFileError(error, target);
            }
            removeItem(aside);
        }
        // After a swap this is the old bundle. After the fallback the staging path is already
        // empty and there is nothing to remove.
        if (itemExists(staged))
            removeItem(staged);
    } else if (::rename(nativeStaged.constData(), nativeTarget.constData()) != 0) {
        throwFileError(errno, target);
    }
    logInfo(u"install.replace.done target=%1"_s.arg(target));
}

// Describes the installed bundle to the input source registry. It reads the metadata from the
// install path, so it has to run after replaceInstalledBundle.
void registerInputSource()
{
    const QString target = Installer::installedBundleURL();
    logInfo(u"tis_register.start path=%1"_s.arg(target));
    const auto metadata = Installer::inputMethodBundleMetadata(target);
    InputMethodRegistration registration;
    registration.addonName = str(Installer::kBundleIdentifier);
    registration.inputMethodName = str(Installer::kInputModeID);
    registration.displayName = u"桥岚拼音"_s;
    // Version "1.2" with build "34" gives "1.2 (34)". If the metadata cannot be read, the version
    // is left empty and registration goes on.
    registration.version
        = metadata ? metadata->version + u" ("_s + metadata->build + u')' : QString();
    QString library = target + u"/Contents/Frameworks/"_s + Installer::fcitxAddonLibraryFile();
    // Turns ".../libvelliper_fcitx5_addon.so" into ".../libvelliper_fcitx5_addon". The count of 3
    // relies on the name ending in exactly ".so".
    library.chop(3); // Fcitx 5 appends ".so"
    registration.libraryPath = library;
    registration.languageCode = u"zh_CN"_s;
    registration.label = u"桥"_s;
    const int status = InputSourceRegistry::shared()->registerInputMethod(registration);
    logInfo(u"tis_register.done status=%1 path=%2"_s.arg(status).arg(target));
    // The registry's status becomes the error code. The separate domain lets installFailureSummary
    // tell this failure from a failed verification.
    if (status != 0)
        throw Error(str(Installer::kRegisterDomain), status);
}

void finalizeRegistration()
{
    // A status of 0 from registration is not taken as proof. The registry is asked again for its
    // sources, and the install counts as done only if they are ready.
    const TISInputModeStatus status = Installer::tisInputModeStatus();
    if (!status.isReady()) {
        Installer::logTISState(u"verify_failed"_s);
        Error failure(str(Installer::kVerificationDomain), 1,
                      u"输入法安装后未被系统登记为可添加输入源"_s);
        // The counts travel with the error, so whoever handles it can see which part was missing:
        // the root source, the mode, or its selectable flag.
        failure.userInfo.insert(u"rootCount"_s, status.rootCount);
        failure.userInfo.insert(u"modeCount"_s, status.modeCount);
        failure.userInfo.insert(u"modeSelectable"_s, status.modeSelectable);
        throw failure;
    }
    logInfo(u"install.verified tis_selectable=1"_s);
}

// Turns the yes-or-no answer of rimeRuntimeIsValid into an exception, so that a missing file ends
// the install pass at the point of the check.
void validateRimeRuntime(const QString& bundle)
{
    logInfo(u"rime_runtime.validate.start bundle=%1"_s.arg(bundle));
    if (Installer::rimeRuntimeIsValid(bundle)) {
        logInfo(u"rime_runtime.validate.done"_s);
        return;
    }
    logError(u"rime_runtime.validate.failed bundle=%1"_s.arg(bundle));
    throw Error(str(Installer::kRimeRuntimeDomain), 1, u"输入法缺少 Rime 候选引擎资源"_s);
}

void removeStagedBundleIfPresent(const QString& staged)
{
    if (!itemExists(staged))
        return;
    logInfo(u"install.remove_staging path=%1"_s.arg(staged));
    // This runs from the StagingCleanup destructor, where an escaping exception would end the
    // program, so a failed removal is dropped.
    ignoreErrors([&] { removeItem(staged); });
}

// One complete install, run by installForCurrentUser. The order matters: checks of the source and
// the staged copy come before processes are stopped, and the swap comes before registration, which
// reads the installed bundle.
void runInstallPass()
{
    const QString target = Installer::installedBundleURL();
    const QString staged = Installer::temporaryInstallBundleURL();
    logInfo(u"install.start target=%1"_s.arg(target));
    const QString source = Installer::bundledInputMethodURL(true);
    logInfo(u"install.source path=%1"_s.arg(source));
    Installer::validateInstallableBundle(source, u"source"_s);
    // An incomplete bundle must never replace a working install: check it before anything
    // is removed, stopped or replaced.
    validateRimeRuntime(source);
    removeLegacyBundleIfOwned(Installer::legacyBundleURL());
    // mkpath gives no reason for a failure. If something exists at the path it is assumed not to
    // be a folder, giving ENOTDIR; otherwise EACCES is reported.
    if (!QDir().mkpath(Installer::inputMethodsDirectory()))
        throwFileError(itemExists(Installer::inputMethodsDirectory()) ? ENOTDIR : EACCES,
                       Installer::inputMethodsDirectory());
    // Another process installing at the same time shares the staging path.
    const FileLock crossProcess(Installer::inputMethodsDirectory() + u"/."_s
                                + str(Installer::kBundleFileName) + u".lock"_s);

    // Removes the staged copy on each way out, exceptions included. It is declared after the lock
    // and so destroyed before it, which means the staging path is cleaned while the lock object
    // still exists. After a successful swap it finds nothing to do.
    struct StagingCleanup
    {
        QString path;
        ~StagingCleanup() { removeStagedBundleIfPresent(path); }
    } cleanup {staged};

    // Left by a pass that ended without its cleanup, for instance because the process was killed.
    // copyItem could not create its top folder over it.
    if (itemExists(staged)) {
        logInfo(u"install.remove_stale_staging path=%1"_s.arg(staged));
        removeItem(staged);
    }
    runStepHook(u"stage"_s);
    copyItem(source, staged);
    logInfo(u"install.stage_done target=%1"_s.arg(staged));
    // Checks the copy as strictly as the source, so a copy with missing runtime files is rejected
    // while the old input method is still running and installed.
    Installer::validateInstallableBundle(staged, u"staged"_s);
    validateRimeRuntime(staged);
    runStepHook(u"terminate"_s);
    // Has to happen before the swap. The exe link in /proc follows a file when its folder is
    // renamed, so afterwards the old processes would show the staging path and no longer match the
    // installed prefix.
    terminateRunningInputMethodProcesses();
    runStepHook(u"replace"_s);
    replaceInstalledBundle(staged);
    logInfo(u"install.copy_done target=%1"_s.arg(target));
    // From here on the new bundle is in place. A failure in the steps below is reported to the
    // caller but does not bring the old bundle back.
    Installer::validateInstallableBundle(target, u"installed"_s);
    runStepHook(u"register"_s);
    registerInputSource();
    finalizeRegistration();
    validateRimeRuntime(target);
    Installer::logTISState(u"after_install"_s);
}

// The future is valid exactly while a pass is under way, and isInstallInProgress relies on that.
// Both reading and changing it require the mutex.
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

const QStringList& MacInputMethodInstaller::rimeRuntimeResourceFiles()
{
    // Paths are relative to Contents/Resources in the bundle. Adding a name here makes each bundle
    // without that file fail validation: it can no longer be installed, and an installed one is
    // reported as NeedsReinstall.
    static const QStringList files {
        u"Rime/default.yaml"_s,
        u"Rime/velliper_pinyin_simp.schema.yaml"_s,
        u"Rime/velliper_pinyin_simp.dict.yaml"_s,
        u"Rime/pinyin_simp.dict.yaml"_s,
        u"Rime/velliper_owned_phrases.dict.yaml"_s,
        u"rime-runtime-manifest.json"_s,
    };
    return files;
}

QString MacInputMethodInstaller::rimeEngineLibraryFile()
{
    return u"libvelliper_rime_core.so"_s;
}

QString MacInputMethodInstaller::fcitxAddonLibraryFile()
{
    // registerInputSource cuts the last three characters off this name, so the ending must stay
    // ".so".
    return u"libvelliper_fcitx5_addon.so"_s;
}

QString MacInputMethodInstaller::inputMethodsDirectory()
{
    return paths::dataHome() + u"/Input Methods"_s;
}

QString MacInputMethodInstaller::installedBundleURL()
{
    return inputMethodsDirectory() + u'/' + str(kBundleFileName);
}

QString MacInputMethodInstaller::temporaryInstallBundleURL()
{
    // A hidden sibling of the installed bundle: folder "/d" and bundle "n" give "/d/.n.staging".
    // Keeping it in the same folder is what lets replaceInstalledBundle work with renames.
    return inputMethodsDirectory() + u"/."_s + str(kBundleFileName) + u".staging"_s;
}

QString MacInputMethodInstaller::legacyBundleURL()
{
    return paths::dataHome() + u"/Input Library/"_s + str(kBundleFileName);
}

QString MacInputMethodInstaller::bundledResourcesDirectory()
{
    const QString override = resourcesOverride().get();
    // An empty override counts as none, so setting an empty path brings back the real resources
    // folder.
    return override.isEmpty() ? Bundle::resourcesDirectory() : override;
}

// Finds the bundle shipped with the app, or throws. installState passes false so that asking for
// the state does not log the accepted path each time; a missing source is logged either way.
QString MacInputMethodInstaller::bundledInputMethodURL(bool logAcceptedPath)
{
    const QString resources = bundledResourcesDirectory();
    if (!resources.isEmpty()) {
        const QString candidate = resources + u"/InputMethods/"_s + str(kBundleFileName);
        const auto metadata = inputMethodBundleMetadata(candidate);
        // Only the bundle identifier is compared here. The input source and mode identifiers are
        // left to validateInstallableBundle, which can name the exact mismatch.
        if (itemExists(candidate) && metadata
            && metadata->bundleIdentifier == str(kBundleIdentifier)) {
            if (logAcceptedPath)
                logInfo(u"source.candidate.accept path=%1"_s.arg(candidate));
            return candidate;
        }
    }
    logError(u"source.not_found"_s);
    // Same domain and code that throwFileError uses for ENOENT, so the summary shown is the one
    // for file errors.
    throw Error(str(kCocoaErrorDomain), 4);
}

// Reads the bundle's Info.json and returns either a complete record or nothing. A missing file,
// broken JSON, an absent field and a field of the wrong type all look the same to the caller.
std::optional<InputMethodBundleMetadata>
MacInputMethodInstaller::inputMethodBundleMetadata(const QString& bundle)
{
    QFile file(bundleMetadataPath(bundle));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonObject info;
    try {
        info = json::parseObject(file.readAll());
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
    const auto identifier = stringValue(info, u"CFBundleIdentifier"_s);
    const auto version = stringValue(info, u"CFBundleShortVersionString"_s);
    const auto build = stringValue(info, u"CFBundleVersion"_s);
    const auto sourceID = stringValue(info, u"TISInputSourceID"_s);
    const QJsonValue modes = info.value(u"ComponentInputModeDict"_s);
    if (!identifier || !version || !build || !sourceID || !modes.isObject())
        return std::nullopt;
    const QJsonValue visible = modes.toObject().value(u"tsVisibleInputModeOrderedArrayKey"_s);
    if (!visible.isArray() || visible.toArray().isEmpty())
        return std::nullopt;
    // One entry that is not a string rejects the whole bundle, although only the first entry is
    // used below.
    for (const QJsonValue element : visible.toArray()) {
        if (!element.isString())
            return std::nullopt;
    }
    // The first visible mode is the one that counts. With visible modes ["a", "b"], the list must
    // hold an object under "a", and the mode source ID is read from that object; "b" is not looked
    // up.
    const QString modeID = visible.toArray().first().toString();
    const QJsonValue list = modes.toObject().value(u"tsInputModeListKey"_s);
    if (!list.isObject() || !list.toObject().value(modeID).isObject())
        return std::nullopt;
    const auto modeSourceID
        = stringValue(list.toObject().value(modeID).toObject(), u"TISInputSourceID"_s);
    if (!modeSourceID)
        return std::nullopt;
    return InputMethodBundleMetadata {*identifier, *version, *build,
                                      *sourceID,   modeID,   *modeSourceID};
}

// Throws with code 1 for unreadable metadata, 2 for a wrong bundle identifier and 3 for wrong
// source or mode identifiers. The reason is just a label for the log that tells the source, staged
// and installed checks apart.
void MacInputMethodInstaller::validateInstallableBundle(const QString& bundle,
                                                        const QString& reason)
{
    const auto metadata = inputMethodBundleMetadata(bundle);
    if (!metadata) {
        logError(u"bundle.invalid reason=%1 path=%2"_s.arg(reason, bundle));
        throw Error(str(kValidationDomain), 1, u"输入法组件缺少有效 Info.plist"_s);
    }
    if (metadata->bundleIdentifier != str(kBundleIdentifier)) {
        logError(u"bundle.invalid_id reason=%1 actual=%2 expected=%3"_s.arg(
            reason, metadata->bundleIdentifier, str(kBundleIdentifier)));
        throw Error(str(kValidationDomain), 2, u"输入法组件 bundle id 不正确"_s);
    }
    // The source ID must equal the bundle identifier, and the mode's key and its own source ID
    // must both equal the mode ID. tisInputModeStatus searches the registry for these same two
    // constants.
    if (metadata->inputSourceID != str(kBundleIdentifier)
        || metadata->inputModeID != str(kInputModeID)
        || metadata->inputModeSourceID != str(kInputModeID)) {
        logError(u"bundle.invalid_tis_ids reason=%1 source=%2 mode=%3 mode_source=%4"_s.arg(
            reason, metadata->inputSourceID, metadata->inputModeID, metadata->inputModeSourceID));
        throw Error(str(kValidationDomain), 3, u"输入法组件输入源标识不正确"_s);
    }
}

// Tests that the files exist and does not read them, so a damaged or empty file still passes. One
// missing file is enough to return false.
bool MacInputMethodInstaller::rimeRuntimeIsValid(const QString& bundle)
{
    const QString resources = bundle + u"/Contents/Resources/"_s;
    for (const QString& file : rimeRuntimeResourceFiles()) {
        if (!QFileInfo::exists(resources + file))
            return false;
    }
    return QFileInfo::exists(bundle + u"/Contents/Frameworks/"_s + rimeEngineLibraryFile());
}

std::vector<InputSource> MacInputMethodInstaller::ownedInputSources()
{
    const auto sources = InputSourceRegistry::shared()->inputSources();
    // A failed listing and an empty one give the caller the same empty result; only the log line
    // tells them apart.
    if (!sources) {
        logError(u"tis_list.failed"_s);
        return {};
    }
    std::vector<InputSource> owned;
    for (const InputSource& source : *sources) {
        // The last condition also lets in sources of our bundle whose ID is neither of the two.
        // tisInputModeStatus does not count those.
        if (source.id == str(kBundleIdentifier) || source.id == str(kInputModeID)
            || source.bundleID == str(kBundleIdentifier))
            owned.push_back(source);
    }
    return owned;
}

TISInputModeStatus MacInputMethodInstaller::tisInputModeStatus()
{
    TISInputModeStatus status;
    for (const InputSource& source : ownedInputSources()) {
        // Duplicates are counted, not merged: two entries with the root ID add 2 to rootCount. If
        // the mode appears more than once, the last entry decides the selectable flag.
        if (source.id == str(kBundleIdentifier)) {
            ++status.rootCount;
        } else if (source.id == str(kInputModeID)) {
            ++status.modeCount;
            status.modeSelectable = source.selectable;
        }
    }
    if (!status.isReady()) {
        logError(u"tis_check.not_ready root=%1 mode=%2 selectable=%3"_s.arg(status.rootCount)
                     .arg(status.modeCount)
                     .arg(status.modeSelectable ? u"1"_s : u"0"_s));
    }
    return status;
}

// Writes the registry's view to the log and changes nothing. A failed listing is logged and not
// thrown, so it cannot turn a finished install into a failed one.
void MacInputMethodInstaller::logTISState(const QString& reason)
{
    const auto registry = InputSourceRegistry::shared();
    const auto sources = registry->inputSources();
    if (!sources) {
        logError(u"tis_state.failed reason=%1"_s.arg(reason));
        return;
    }
    const auto flag = [](bool value) { return value ? u"1"_s : u"0"_s; };
    qint64 matches = 0;
    for (const InputSource& source : *sources) {
        // Wider than ownedInputSources: each ID that begins with the bundle identifier is logged
        // too, which brings related entries with an unexpected ending into view.
        if (source.bundleID != str(kBundleIdentifier)
            && !source.id.startsWith(str(kBundleIdentifier)))
            continue;
        ++matches;
        // All values go into one arg call, which fills the places in a single pass. A source name
        // that contains "%2" is therefore printed as it is.
        logInfo(u"tis_state.source reason=%1 id=%2 name=%3 type=%4 enabled=%5 "
                u"selectable=%6 selected=%7"_s.arg(reason, source.id, source.localizedName,
                                                   source.type, flag(source.enabled),
                                                   flag(source.selectable), flag(source.selected)));
    }
    QString current = registry->currentInputSourceID();
    if (current.isEmpty())
        current = u"none"_s;
    logInfo(u"tis_state.done reason=%1 matches=%2 current_id=%3"_s.arg(reason).arg(matches).arg(
        current));
}

// Checks from the outside in, and the first mismatch decides: presence, metadata, identifier,
// comparison with the bundled copy, runtime files, registration. NotRegistered therefore means
// that the installed files passed all the earlier checks.
MacInputMethodInstallState MacInputMethodInstaller::installState()
{
    const QString installed = installedBundleURL();
    if (!itemExists(installed))
        return MacInputMethodInstallState::NotInstalled;
    const auto installedMetadata = inputMethodBundleMetadata(installed);
    // Something is at the path but cannot be read as an input method, which counts as not
    // installed.
    if (!installedMetadata)
        return MacInputMethodInstallState::NotInstalled;
    if (installedMetadata->bundleIdentifier != str(kBundleIdentifier))
        return MacInputMethodInstallState::NeedsReinstall;
    QString source;
    try {
        source = bundledInputMethodURL(false);
    } catch (const Error&) {
        // Without a bundled copy there is nothing to compare with, so the installed one cannot be
        // confirmed as current.
        return MacInputMethodInstallState::NeedsReinstall;
    }
    const auto sourceMetadata = inputMethodBundleMetadata(source);
    // Compares for difference, not for newer or older: installed 2.0 against bundled 1.9 also
    // gives NeedsReinstall.
    if (!sourceMetadata || installedMetadata->version != sourceMetadata->version
        || installedMetadata->build != sourceMetadata->build || !rimeRuntimeIsValid(installed))
        return MacInputMethodInstallState::NeedsReinstall;
    if (!tisInputModeStatus().isReady())
        return MacInputMethodInstallState::NotRegistered;
    return MacInputMethodInstallState::Installed;
}

// The first caller runs the pass on its own thread; callers that arrive meanwhile wait for it and
// get the same result or exception. It must not be called from a step hook, because it would then
// wait for the very pass it is part of.
void MacInputMethodInstaller::installForCurrentUser()
{
    InFlightInstall& state = inFlight();
    std::unique_lock lock(state.mutex);
    if (state.current.valid()) {
        // Copied under the lock, because the running caller clears state.current when it is done.
        // The copy keeps the result available to this waiter.
        const std::shared_future<void> running = state.current;
        lock.unlock();
        logInfo(u"install.join"_s);
        running.get();
        return;
    }
    std::promise<void> promise;
    // Set before the lock is released, so no second caller can slip in and start a pass of its
    // own.
    state.current = promise.get_future().share();
    // The pass runs without the mutex. Holding it would block isInstallInProgress and the joining
    // callers for the whole install.
    lock.unlock();
    try {
        runInstallPass();
        promise.set_value();
    } catch (...) {
        // Catches everything, so that waiting callers receive the error and the code below still
        // clears the in-flight state. An exception that left here would make later calls join a
        // dead pass.
        promise.set_exception(std::current_exception());
    }
    lock.lock();
    // Emptying the slot lets the next call start a fresh pass, after a failure as well as after
    // success.
    const std::shared_future<void> finished = std::exchange(state.current, {});
    lock.unlock();
    // Rethrows a stored exception, so the first caller sees the failure just as the joined ones
    // do.
    finished.get();
}

bool MacInputMethodInstaller::isInstallInProgress()
{
    InFlightInstall& state = inFlight();
    std::lock_guard lock(state.mutex);
    return state.current.valid();
}

// Decides by error domain alone; codes and messages are ignored. A missing bundled source and a
// failed copy share the file summary, and a domain not listed gets the general system text.
QString MacInputMethodInstaller::installFailureSummary(std::exception_ptr error)
{
    return visitException(error, [](const std::exception& e) {
        const QString domain = errorDomain(e);
        if (domain == str(kValidationDomain))
            return u"安装失败：组件"_s;
        if (domain == str(kRegisterDomain))
            return u"安装失败：注册"_s;
        if (domain == str(kRimeRuntimeDomain))
            return u"安装失败：引擎"_s;
        if (domain == str(kVerificationDomain))
            return u"安装失败：系统缓存"_s;
        if (domain == str(kCocoaErrorDomain))
            return u"安装失败：文件"_s;
        return u"安装失败：系统"_s;
    });
}

void MacInputMethodInstaller::setBundledResourcesDirectoryForTesting(const QString& directory)
{
    resourcesOverride().set(directory);
}

void MacInputMethodInstaller::setStepHookForTesting(std::function<void(const QString& step)> hook)
{
    // An empty function is stored as a null pointer, which runStepHook skips. Wrapped as it is, it
    // would throw std::bad_function_call when called.
    stepHook().set(hook ? std::make_shared<std::function<void(const QString&)>>(std::move(hook))
                        : nullptr);
}

} // namespace velliper
