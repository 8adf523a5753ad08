/*
 * Derives the install paths, reads and checks bundle metadata, and asks the input source registry
 * what is registered. installState combines these into one answer, comparing the installed bundle
 * with the one in the resources folder before it looks at the registry. The same checks serve the
 * install pass, where a failed one throws an Error with a domain and code. At the end of the path,
 * those domains and codes are turned into a short label and a sentence for the user. The only
 * state kept here is the resources folder override.
 */
#include "inputmethod/InputMethodInstaller.h"

#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/ProcessWide.h"
#include "inputmethod/BundleFileOperations.h"
#include "inputmethod/InputMethodInstallSupport.h"
#include "platform/Bundle.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <array>

using namespace Qt::StringLiterals;

// Paths, bundle checks and the install state; the installation itself is InputMethodInstallPass.

namespace velliper {

using namespace input_method_install;
using bundle_files::itemExists;

namespace {

// The slot is allocated once and never freed, so code still running on another thread at process
// exit does not meet a destroyed object.
ProcessWide<QString>& resourcesOverride()
{
    static auto* slot = new ProcessWide<QString>;
    return *slot;
}

// Keeps a missing or wrongly typed value apart from an empty string: a "CFBundleVersion" written
// as the number 42 gives nullopt, while "" is returned as a value.
std::optional<QString> stringValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString bundleMetadataPath(const QString& bundle)
{
    return bundle + u"/Contents/Info.json"_s;
}

} // namespace

// The list is built on first use and lives until the process ends, so the returned reference can
// be kept. rimeRuntimeIsValid tests every entry, so adding one makes bundles without that file
// invalid.
const QStringList& InputMethodInstaller::rimeRuntimeResourceFiles()
{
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

QString InputMethodInstaller::rimeEngineLibraryFile()
{
    return u"libvelliper_rime_core.so"_s;
}

QString InputMethodInstaller::fcitxAddonLibraryFile()
{
    return u"libvelliper_fcitx5_addon.so"_s;
}

QString InputMethodInstaller::inputMethodsDirectory()
{
    return paths::dataHome() + u"/Input Methods"_s;
}

QString InputMethodInstaller::installedBundleURL()
{
    return inputMethodsDirectory() + u'/' + str(kBundleFileName);
}

// Lies in the same folder as the installed bundle, so that the pass can move it into place with a
// rename, which does not work across file systems.
QString InputMethodInstaller::temporaryInstallBundleURL()
{
    return inputMethodsDirectory() + u"/."_s + str(kBundleFileName) + u".staging"_s;
}

QString InputMethodInstaller::legacyBundleURL()
{
    return paths::dataHome() + u"/Input Library/"_s + str(kBundleFileName);
}

// The override is read on each call, so a change takes effect at the next lookup.
QString InputMethodInstaller::bundledResourcesDirectory()
{
    const QString override = resourcesOverride().get();
    return override.isEmpty() ? Bundle::resourcesDirectory() : override;
}

QString InputMethodInstaller::bundledInputMethodURL(bool logAcceptedPath)
{
    const QString resources = bundledResourcesDirectory();
    if (!resources.isEmpty()) {
        const QString candidate = resources + u"/InputMethods/"_s + str(kBundleFileName);
        const auto metadata = inputMethodBundleMetadata(candidate);
        if (itemExists(candidate) && metadata
            && metadata->bundleIdentifier == str(kBundleIdentifier)) {
            if (logAcceptedPath)
                logInfo(u"source.candidate.accept path=%1"_s.arg(candidate));
            return candidate;
        }
    }
    logError(u"source.not_found"_s);
    // No "NSFilePath" is attached, and describeFileFailure relies on its absence to tell a missing
    // companion bundle from a failed file operation.
    throw Error(str(kCocoaErrorDomain), 4);
}

// All or nothing: an unreadable file, broken JSON or a single missing or wrongly typed field gives
// nullopt. The first visible mode must also have an entry in the mode list. With visible modes
// ["a", "b"], the list needs an object "a" holding a string "TISInputSourceID"; "b" is not looked
// up.
std::optional<InputMethodBundleMetadata>
InputMethodInstaller::inputMethodBundleMetadata(const QString& bundle)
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
    // One element that is not a string rejects the whole bundle, although only the first is used:
    // ["a", 5] gives nullopt.
    for (const QJsonValue element : visible.toArray()) {
        if (!element.isString())
            return std::nullopt;
    }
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

// Tests from the general to the particular, so the code names the first thing wrong: a bundle with
// a foreign identifier and foreign mode ids throws 2, not 3. The reason goes only into the log, to
// tell the "source", "staged" and "installed" checks apart.
void InputMethodInstaller::validateInstallableBundle(const QString& bundle, const QString& reason)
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
    if (metadata->inputSourceID != str(kBundleIdentifier)
        || metadata->inputModeID != str(kInputModeID)
        || metadata->inputModeSourceID != str(kInputModeID)) {
        logError(u"bundle.invalid_tis_ids reason=%1 source=%2 mode=%3 mode_source=%4"_s.arg(
            reason, metadata->inputSourceID, metadata->inputModeID, metadata->inputModeSourceID));
        throw Error(str(kValidationDomain), 3, u"输入法组件输入源标识不正确"_s);
    }
}

// Tests presence only, not content, and stops at the first missing file. QFileInfo::exists follows
// symbolic links, so a dangling link counts as missing here, whereas itemExists would accept it.
bool InputMethodInstaller::rimeRuntimeIsValid(const QString& bundle)
{
    const QString resources = bundle + u"/Contents/Resources/"_s;
    for (const QString& file : rimeRuntimeResourceFiles()) {
        if (!QFileInfo::exists(resources + file))
            return false;
    }
    return QFileInfo::exists(bundle + u"/Contents/Frameworks/"_s + rimeEngineLibraryFile());
}

// A failed listing is logged and returned as an empty list, so callers cannot tell it from nothing
// being registered.
std::vector<InputSource> InputMethodInstaller::ownedInputSources()
{
    const auto sources = InputSourceRegistry::shared()->inputSources();
    if (!sources) {
        logError(u"tis_list.failed"_s);
        return {};
    }
    std::vector<InputSource> owned;
    for (const InputSource& source : *sources) {
        if (source.id == str(kBundleIdentifier) || source.id == str(kInputModeID)
            || source.bundleID == str(kBundleIdentifier))
            owned.push_back(source);
    }
    return owned;
}

// Counts by exact id. A source that ownedInputSources matched through its bundleID alone, under
// some other id, is in neither count. After a failed listing both counts are 0 and the status is
// not ready.
TISInputModeStatus InputMethodInstaller::tisInputModeStatus()
{
    TISInputModeStatus status;
    for (const InputSource& source : ownedInputSources()) {
        if (source.id == str(kBundleIdentifier)) {
            ++status.rootCount;
        } else if (source.id == str(kInputModeID)) {
            ++status.modeCount;
            // With several modes the last one decides this flag, but isReady then fails on
            // modeCount anyway.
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

// Only writes to the log; a failed listing is logged too and does not end the install pass.
void InputMethodInstaller::logTISState(const QString& reason)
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
        // Wider than ownedInputSources: an id that merely begins with the bundle identifier is
        // listed as well, so unexpected extra modes show up in the log.
        if (source.bundleID != str(kBundleIdentifier)
            && !source.id.startsWith(str(kBundleIdentifier)))
            continue;
        ++matches;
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

// The first test that fails decides, so the order matters: files come before registration, and
// NotRegistered means that the installed bundle itself passed. A path that exists but has no valid
// metadata counts as NotInstalled, while a valid bundle with another identifier counts as
// NeedsReinstall.
InputMethodInstallState InputMethodInstaller::installState()
{
    const QString installed = installedBundleURL();
    if (!itemExists(installed))
        return InputMethodInstallState::NotInstalled;
    const auto installedMetadata = inputMethodBundleMetadata(installed);
    if (!installedMetadata)
        return InputMethodInstallState::NotInstalled;
    if (installedMetadata->bundleIdentifier != str(kBundleIdentifier))
        return InputMethodInstallState::NeedsReinstall;
    QString source;
    try {
        source = bundledInputMethodURL(false);
    } catch (const Error&) {
        // Without a bundled copy there is nothing to compare the version with, so the installed
        // one is not reported as Installed.
        return InputMethodInstallState::NeedsReinstall;
    }
    const auto sourceMetadata = inputMethodBundleMetadata(source);
    // Versions are compared for equality, not order: an installed 1.3 beside a bundled 1.2 also
    // gives NeedsReinstall.
    if (!sourceMetadata || installedMetadata->version != sourceMetadata->version
        || installedMetadata->build != sourceMetadata->build || !rimeRuntimeIsValid(installed))
        return InputMethodInstallState::NeedsReinstall;
    // Reached only when the files are in order. A registry that cannot be listed also ends here,
    // since its counts are 0.
    if (!tisInputModeStatus().isReady())
        return InputMethodInstallState::NotRegistered;
    return InputMethodInstallState::Installed;
}

namespace {

// What a failure of each domain is called: its label on the settings card and, where one sentence
// serves every code, its words for the user.
struct FailureWords
{
    const char16_t* domain;
    const char16_t* summary;
    const char16_t* description; // null: the description depends on the code
};

// The two rows with a null description are worded by code in installFailureDescription. A further
// row with null would be treated there as a file failure unless it gets a branch of its own.
constexpr std::array kFailureWords {
    FailureWords {InputMethodInstaller::kValidationDomain, u"安装失败：组件",
                  u"配套输入法的组件无效（Contents/Info.json 缺失，或其中的标识不符）"},
    FailureWords {InputMethodInstaller::kRegisterDomain, u"安装失败：注册", nullptr},
    FailureWords {InputMethodInstaller::kRimeRuntimeDomain, u"安装失败：引擎",
                  u"输入法缺少 Rime 候选引擎资源"},
    FailureWords {InputMethodInstaller::kVerificationDomain, u"安装失败：系统缓存",
                  u"Fcitx 5 没有列出刚安装的输入法；请确认 Fcitx 5 正在运行后再试"},
    FailureWords {kCocoaErrorDomain, u"安装失败：文件", nullptr},
};

// Compares the text of the domains and returns a pointer into the constant table, or null for an
// unlisted domain, for which both callers have general wording.
const FailureWords* failureWords(const std::exception& error)
{
    const QString domain = errorDomain(error);
    for (const FailureWords& words : kFailureWords) {
        if (domain == QStringView(words.domain))
            return &words;
    }
    return nullptr;
}

// The path comes from userInfo, which only an Error carries; for another exception type it stays
// empty and the answer is that the companion bundle was not found.
QString describeFileFailure(const std::exception& error)
{
    const auto* own = dynamic_cast<const Error*>(&error);
    const QString path = own ? own->userInfo.value(u"NSFilePath"_s).toString() : QString();
    // Only the file operations name a path: without one the resource copy is missing.
    if (path.isEmpty()) {
        const QString expected = InputMethodInstaller::bundledResourcesDirectory()
            + u"/InputMethods/"_s + str(InputMethodInstaller::kBundleFileName);
        return u"没有找到配套输入法 %1。配套输入法是单独发布的程序，不包含在本软件包中"_s.arg(
            expected);
    }
    // These are the codes throwFileError assigns; its general 512 falls to the default sentence.
    switch (errorCode(error)) {
    case 4:
        return u"找不到 %1"_s.arg(path);
    case 513:
        return u"没有权限写入 %1"_s.arg(path);
    case 640:
        return u"磁盘空间不足，无法写入 %1"_s.arg(path);
    default:
        return u"无法写入 %1"_s.arg(path);
    }
}

// The code is the status that registerInputSource got from the registry and threw unchanged. Every
// value other than 1 and 2 gets the restart sentence, so a new status needs a case here.
QString describeRegistrationFailure(const std::exception& error)
{
    switch (errorCode(error)) {
    case 1:
        return u"无法写入 Fcitx 5 的输入法配置文件"_s;
    case 2:
        return u"Fcitx 5 没有重新读取输入法配置"_s;
    default:
        return u"Fcitx 5 重启后没有恢复运行"_s;
    }
}

} // namespace

// The label depends on the domain alone, so a full disk and a denied write, both in the Cocoa
// domain, read the same; the description tells them apart.
QString InputMethodInstaller::installFailureSummary(std::exception_ptr error)
{
    return visitException(error, [](const std::exception& e) {
        const FailureWords* words = failureWords(e);
        return words ? str(words->summary) : u"安装失败：系统"_s;
    });
}

QString InputMethodInstaller::installFailureDescription(std::exception_ptr error)
{
    return visitException(error, [](const std::exception& e) {
        const FailureWords* words = failureWords(e);
        if (!words)
            return u"发生意外错误，详见日志"_s;
        // A fixed sentence wins over the code: validation errors 1, 2 and 3 all read the same to
        // the user, and only the log tells them apart.
        if (words->description)
            return str(words->description);
        // Compares addresses, not text. This works because the table row stores kRegisterDomain
        // itself; a row built from an equal literal would not match.
        return words->domain == kRegisterDomain ? describeRegistrationFailure(e)
                                                : describeFileFailure(e);
    });
}

// An empty string brings back the application's own folder, because bundledResourcesDirectory
// treats it as no override.
void InputMethodInstaller::setBundledResourcesDirectoryForTesting(const QString& directory)
{
    resourcesOverride().set(directory);
}
} // namespace velliper
