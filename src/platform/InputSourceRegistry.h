#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace velliper {

// One entry of the desktop's input-method list: an input-method component (Fcitx 5 addon) or a
// selectable input method it provides.
struct InputSource
{
    QString id; // unique name
    QString bundleID; // the component that provides it (a component's own id); may be empty
    QString localizedName;
    QString type; // "addon" or "inputmethod"
    bool enabled = false; // component enabled, or input method in the user's current group
    bool selectable = false; // an input method the user can add and switch to
    bool selected = false; // the current input method

    bool operator==(const InputSource&) const = default;
};

// What registering a companion input method writes: one component and its one input method.
struct InputMethodRegistration
{
    QString addonName; // the component's unique name
    QString inputMethodName; // the input method's unique name
    QString displayName;
    QString version; // "x.y.z"; changes when the component must be reloaded
    QString libraryPath; // absolute path of the component's shared library, without ".so"
    QString languageCode; // "zh_CN"
    QString label; // short label in the panel
};

// The desktop's registry of input sources (here: Fcitx 5). Implementations are thread-safe and
// block the calling thread for at most a few seconds; they never start the input-method service.
class InputSourceRegistry
{
public:
    virtual ~InputSourceRegistry() = default;

    // Every component and input method the running service knows; nothing when it cannot be
    // asked (not running, no answer).
    virtual std::optional<std::vector<InputSource>> inputSources() = 0;

    // The current input method's id; empty when there is none or the service cannot be asked.
    virtual QString currentInputSourceID() = 0;

    // Writes the user-level registration and makes a running service pick it up. Returns 0, or a
    // non-zero status: 1 the registration files could not be written, 2 the running service
    // refused the reload, 3 it did not come back after a restart.
    virtual int registerInputMethod(const InputMethodRegistration& registration) = 0;

    // The process-wide registry (Fcitx 5 on the session bus unless a test installed another).
    static std::shared_ptr<InputSourceRegistry> shared();
    static void setShared(std::shared_ptr<InputSourceRegistry> registry);
};

} // namespace velliper
