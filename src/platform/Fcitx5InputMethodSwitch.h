#pragma once

#include "platform/InputMethodSwitch.h"

#include <QString>

#include <chrono>

namespace velliper {

// The input method switch of Fcitx 5, through its D-Bus controller ("org.fcitx.Fcitx5",
// "/controller", org.fcitx.Fcitx.Controller1) on the session bus: State() 2 means an input method
// is active in the focused input context; Deactivate() and Activate() switch it. Without Fcitx 5
// on the bus nothing happens, and nothing starts it (no D-Bus activation).
//
// Threads: any thread (blocking D-Bus calls, each bounded by the time-out).
class Fcitx5InputMethodSwitch final : public InputMethodSwitch
{
public:
    explicit Fcitx5InputMethodSwitch(std::chrono::milliseconds timeout
                                     = std::chrono::milliseconds(500));

    bool suspend() override;
    void restore() override;

private:
    bool call(const QString& method, int* result = nullptr) const;

    std::chrono::milliseconds m_timeout;
};

} // namespace velliper
