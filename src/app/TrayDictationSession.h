#pragma once

#include "app/DictationSession.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace velliper {

class HotkeyManager;

// The tray item with its menu and the global hotkey monitor over the X11 keyboard hook: the
// dictation session's long-lived parts for as long as the session controller is not wired in
// (the hotkey is then observed and logged only).
//
// Main thread only; nothing throws.
class TrayDictationSession final : public QObject, public DictationSession
{
    Q_OBJECT
public:
    TrayDictationSession(std::function<void()> showMainWindow, std::function<void()> quit,
                         QObject* parent = nullptr);
    ~TrayDictationSession() override;

    bool startHotkey() override;
    void stopHotkey() override;
    bool isHotkeyRunning() const override;
    void shutdownForTermination() override;

private:
    std::function<void()> m_showMainWindow;
    std::function<void()> m_quit;
    QMenu m_menu;
    QSystemTrayIcon m_tray;
    std::unique_ptr<HotkeyManager> m_hotkey;
};

} // namespace velliper
