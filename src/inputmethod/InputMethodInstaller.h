#pragma once

#include "core/RawValueEnum.h"
#include "platform/InputSourceRegistry.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace velliper {

// What a bundle's "Contents/Info.json" says about it; every field is required.
struct InputMethodBundleMetadata
{
    QString bundleIdentifier; // "CFBundleIdentifier"
    QString version; // "CFBundleShortVersionString"
    QString build; // "CFBundleVersion"
    QString inputSourceID; // "TISInputSourceID"
    QString inputModeID; // first of ComponentInputModeDict.tsVisibleInputModeOrderedArrayKey
    QString inputModeSourceID; // ComponentInputModeDict.tsInputModeListKey.<mode>.TISInputSourceID

    bool operator==(const InputMethodBundleMetadata&) const = default;
};

// The companion input method's registration as the input-method service sees it.
struct TISInputModeStatus
{
    qint64 rootCount = 0; // components named after the bundle identifier
    qint64 modeCount = 0; // input methods named after the input-mode ID
    bool modeSelectable = false;

    bool isReady() const { return rootCount == 1 && modeCount == 1 && modeSelectable; }
};

enum class InputMethodInstallState { NotInstalled, NeedsReinstall, NotRegistered, Installed };

template<>
struct RawValueTable<InputMethodInstallState>
{
    static constexpr std::array entries {
        RawValueEntry<InputMethodInstallState> {InputMethodInstallState::NotInstalled,
                                                u"notInstalled"},
        RawValueEntry<InputMethodInstallState> {InputMethodInstallState::NeedsReinstall,
                                                u"needsReinstall"},
        RawValueEntry<InputMethodInstallState> {InputMethodInstallState::NotRegistered,
                                                u"notRegistered"},
        RawValueEntry<InputMethodInstallState> {InputMethodInstallState::Installed, u"installed"},
    };
};

// Checks, install state and installation of the companion input method, a bundle folder carried
// in the application's resources ("resources/InputMethods/桥岚拼音输入法.app"), installed under
// "$XDG_DATA_HOME/Input Methods" and registered with Fcitx 5 (InputSourceRegistry::shared()).
//
// Static operations without state of their own. The checks only read, from any thread; the
// installation runs on a background thread (it sleeps and blocks on files and D-Bus) and is
// single-flight: a call made while another pass runs in this process waits for that pass and
// returns or throws its outcome; passes of two processes are serialised by a lock file.
// Errors are velliper::Error in the domains below (file errors: NSCocoaErrorDomain).
class InputMethodInstaller
{
public:
    static constexpr char16_t kBundleIdentifier[] = u"com.velliper.inputmethod.QiaolanPinyin";
    static constexpr char16_t kInputModeID[] = u"com.velliper.inputmethod.QiaolanPinyin.pinyin";
    static constexpr char16_t kLegacyBundleIdentifier[] = u"com.velliper.mac.inputmethod";
    static constexpr char16_t kBundleFileName[] = u"桥岚拼音输入法.app";

    // Error domains reach diagnostics and telemetry under these stored names.
    static constexpr char16_t kValidationDomain[] = u"MacInputMethodInstaller.BundleValidation";
    static constexpr char16_t kRegisterDomain[] = u"MacInputMethodInstaller.TISRegisterInputSource";
    static constexpr char16_t kVerificationDomain[]
        = u"MacInputMethodInstaller.InstallVerification";
    static constexpr char16_t kRimeRuntimeDomain[] = u"MacInputMethodInstaller.RimeRuntime";

    // Engine files relative to "Contents/Resources", in the order they are tested, and the engine
    // library relative to "Contents/Frameworks".
    static const QStringList& rimeRuntimeResourceFiles();
    static QString rimeEngineLibraryFile(); // "libvelliper_rime_core.so"
    // The Fcitx 5 addon library of the bundle, relative to "Contents/Frameworks".
    static QString fcitxAddonLibraryFile(); // "libvelliper_fcitx5_addon.so"

    // Paths, from the environment on every call.
    static QString inputMethodsDirectory(); // $XDG_DATA_HOME/Input Methods
    static QString installedBundleURL();
    static QString temporaryInstallBundleURL(); // .桥岚拼音输入法.app.staging beside it
    static QString legacyBundleURL(); // $XDG_DATA_HOME/Input Library/桥岚拼音输入法.app
    static QString bundledResourcesDirectory(); // the application's resources folder

    // The resource copy when it exists and carries the expected bundle identifier; else logs
    // "source.not_found" and throws the Cocoa error 4.
    static QString bundledInputMethodURL(bool logAcceptedPath);
    static std::optional<InputMethodBundleMetadata>
    inputMethodBundleMetadata(const QString& bundle);
    // Throws the validation error 1 (no metadata), 2 (identifier) or 3 (input-source ids).
    static void validateInstallableBundle(const QString& bundle, const QString& reason);
    static bool rimeRuntimeIsValid(const QString& bundle);

    static std::vector<InputSource> ownedInputSources();
    static TISInputModeStatus tisInputModeStatus();
    static void logTISState(const QString& reason);
    static InputMethodInstallState installState();

    // The whole installation; returns only when every step has passed.
    static void installForCurrentUser();
    static bool isInstallInProgress();
    static QString installFailureSummary(std::exception_ptr error);
    // A failure of the installation in a sentence for the user of this desktop: what is missing
    // or could not be done, with the path or the Fcitx 5 step concerned; never an error domain.
    static QString installFailureDescription(std::exception_ptr error);

    // Tests only: the resources folder to carry the bundle (empty: the application's), and a hook
    // run before each named step ("stage", "terminate", "replace", "register") that may block or
    // throw. Both are cleared between test cases.
    static void setBundledResourcesDirectoryForTesting(const QString& directory);
    static void setStepHookForTesting(std::function<void(const QString& step)> hook);

    InputMethodInstaller() = delete;
};

} // namespace velliper
