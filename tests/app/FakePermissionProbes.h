/*
 * Answers permission queries from public fields and records the calls made. Both prompts write
 * their outcome into the field the matching status read returns, so later reads agree with the
 * prompt's answer.
 */
#pragma once

#include "app/PermissionProbes.h"

#include <QStringList>
#include <qcoro/qcorotimer.h>

namespace velliper::test {

// Desktop probes a test sets by hand; the microphone prompt answers after 60 ms.
class FakeProbes final : public PermissionProbes
{
public:
    MicrophoneAuthorizationStatus microphoneStatus() override
    {
        ++micReads;
        return mic;
    }
    bool soundServerGone() override { return serverGone; }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        ++prompts;
        co_await QCoro::sleepFor(std::chrono::milliseconds(60));
        // Changes only after the wait, so status reads meanwhile still return the old value; the
        // object must outlive the wait, as the coroutine resumes on its members.
        mic = grantOnPrompt ? MicrophoneAuthorizationStatus::Authorized
                            : MicrophoneAuthorizationStatus::Denied;
        co_return grantOnPrompt;
    }
    bool accessibilityTrusted() override
    {
        ++accessibilityReads;
        return trusted;
    }
    void watchAccessibility(QObject*, std::function<void()> changed) override
    {
        // Setting trusted does not run this callback; a test calls it itself. A second watch
        // replaces the first.
        accessibilityChanged = std::move(changed);
    }
    bool hotkeyInputAvailable() override { return hotkeyInput; }
    bool promptForAccessibility() override
    {
        ++accessibilityPrompts;
        // A prompt never withdraws trust already given.
        trusted = trusted || promptEnables;
        return trusted;
    }
    bool openSettings(const SettingsCandidate& candidate) override
    {
        // Recorded before the check, so a candidate whose program is not installed appears in
        // tried but not in opened.
        tried.append(candidate.describe());
        if (!installed.contains(candidate.program))
            return false;
        opened.append(candidate.describe());
        return true;
    }

    MicrophoneAuthorizationStatus mic = MicrophoneAuthorizationStatus::Denied;
    bool serverGone = false;
    bool grantOnPrompt = true;
    bool trusted = false;
    bool promptEnables = false;
    bool hotkeyInput = true;
    std::function<void()> accessibilityChanged; // what the manager watches with
    QStringList installed {QStringLiteral("gnome-control-center")};
    int micReads = 0;
    int prompts = 0;
    int accessibilityReads = 0;
    int accessibilityPrompts = 0;
    QStringList tried;
    QStringList opened;
};

} // namespace velliper::test
