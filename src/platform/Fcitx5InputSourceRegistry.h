#pragma once

#include "platform/InputSourceRegistry.h"

#include <QDBusConnection>

#include <chrono>

namespace velliper {

// Fcitx 5 through its D-Bus controller (org.fcitx.Fcitx5 /controller, Controller1) on the
// session bus. Registration writes "$XDG_DATA_HOME/fcitx5/addon/<addon>.conf" and
// "$XDG_DATA_HOME/fcitx5/inputmethod/<input method>.conf"; a running Fcitx 5 is asked to
// Refresh when the files are new or unchanged, and to Restart (then awaited) when an existing file
// changed, since Refresh only picks up new files. Calls are sent without auto-start, so a Fcitx 5
// that is not running is never started by us. Thread-safe; every call has a bounded time-out.
class Fcitx5InputSourceRegistry final : public InputSourceRegistry
{
public:
    explicit Fcitx5InputSourceRegistry(QDBusConnection bus = QDBusConnection::sessionBus(),
                                       std::chrono::milliseconds restartTimeout
                                       = std::chrono::seconds(5));

    std::optional<std::vector<InputSource>> inputSources() override;
    QString currentInputSourceID() override;
    int registerInputMethod(const InputMethodRegistration& registration) override;

    // "$XDG_DATA_HOME/fcitx5", read on every call.
    static QString userDataDirectory();

private:
    bool isRunning() const;
    QString serviceOwner() const;

    QDBusConnection m_bus;
    std::chrono::milliseconds m_restartTimeout;
};

} // namespace velliper
