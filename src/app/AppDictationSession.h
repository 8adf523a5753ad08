#pragma once

#include "app/DictationSession.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class FloatingPanelController;
class HotkeyManager;
class DictationSessionController;
class StatusItem;
class TextInserter;

namespace x11 {
class X11WindowFocus;
}

// The dictation session of the running application on the X11 desktop: the global hotkey monitor
// over the X11 keyboard hook, the floating panel, the session controller with the real voice
// pipeline, typing through the accessibility layer or XTest, and the tray item with its menu.
// The controller's hooks go to the application: "设置..." shows the main window's settings page,
// "退出" quits, and before the text of an automatic stop is typed the window that had the focus
// when the recording began is activated again and awaited (briefly): without it the text is
// offered for copying. VELLIPER_TEST_RECORDING_LIMIT_SECONDS and
// VELLIPER_TEST_STREAM_FINAL_SECONDS in the environment shorten the recording limit and the
// stream's wait for its final text for end-to-end tests (docs/desktop-input.md).
//
// Main thread only; nothing throws. Made after the process-wide services are installed (the
// accessibility backend); the tray item shows with showStatusItem(), which the launch calls once
// the hotkey has started; the owner calls shutdownForTermination() before destroying it.
class AppDictationSession final : public QObject, public DictationSession
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> openSettings;
        std::function<void()> quit;
        std::function<void()> refreshPermissions;
    };

    explicit AppDictationSession(Actions actions, QObject* parent = nullptr);
    ~AppDictationSession() override;

    void showStatusItem() override;
    bool startHotkey() override;
    void stopHotkey() override;
    bool isHotkeyRunning() const override;
    bool isDictationUnderWay() const override;
    void shutdownForTermination() override;

    DictationSessionController& controller() const { return *m_controller; }

private:
    QCoro::Task<bool> restoreFocusAtRecordingStart();
    // Says once whether a tray host shows the item: without one, the window is the only way back.
    QCoro::Task<void> announceStatusItem();

    Actions m_actions;
    std::unique_ptr<HotkeyManager> m_hotkey;
    std::unique_ptr<FloatingPanelController> m_panel;
    std::shared_ptr<TextInserter> m_inserter;
    // Asked at each recording's start, read when the text is typed.
    std::shared_ptr<x11::X11WindowFocus> m_focus;
    // Set by a focus restore after which the accessibility layer still named another process.
    bool m_nextInsertionByKeys = false;
    std::unique_ptr<DictationSessionController> m_controller;
    std::unique_ptr<StatusItem> m_statusItem;
};

} // namespace velliper
