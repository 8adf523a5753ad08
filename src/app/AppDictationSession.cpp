#include "app/AppDictationSession.h"

#include "dictation/HotkeyManager.h"
#include "dictation/StatusBarManager.h"
#include "dictation/StatusItem.h"
#include "dictation/TextInserter.h"
#include "dictation/panel/FloatingPanelController.h"
#include "foundation/Logging.h"
#include "foundation/ProgramLog.h"
#include "platform/AccessibilityBackend.h"
#include "platform/Fcitx5InputMethodSwitch.h"
#include "platform/x11/X11FloatingWindowHints.h"
#include "platform/x11/X11KeyboardHook.h"
#include "platform/x11/X11KeyboardTyper.h"
#include "platform/x11/X11WindowFocus.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velliper {

AppDictationSession::AppDictationSession(Actions actions, QObject* parent)
    : QObject(parent)
    , m_actions(std::move(actions))
    , m_hotkey(std::make_unique<HotkeyManager>(std::make_shared<x11::X11KeyboardHook>()))
    , m_inserter(std::make_shared<TextInserter>(TextInserter::Dependencies {
          AccessibilityBackend::shared(), std::make_shared<x11::X11KeyboardTyper>(),
          std::make_shared<Fcitx5InputMethodSwitch>()}))
    , m_focus(std::make_shared<x11::X11WindowFocus>())
{
    FloatingPanelController::Configuration panel;
    panel.windowHints = std::make_shared<x11::X11FloatingWindowHints>();
    m_panel = std::make_unique<FloatingPanelController>(panel);
    // Ready for the first dictation, but after the tray item and the hotkey.
    QTimer::singleShot(0, m_panel.get(), [panel = m_panel.get()] { panel->prepare(); });

    StatusBarManager::Dependencies dependencies;
    dependencies.hotkeyManager = m_hotkey.get();
    dependencies.panel = m_panel.get();
    dependencies.insertText = [inserter = m_inserter](QString text) {
        return inserter->insertViaUnicodeEvents(std::move(text));
    };
    dependencies.refreshPermissions = m_actions.refreshPermissions;
    dependencies.noteFocusAtRecordingStart
        = [this] { m_focusAtRecordingStart = m_focus->activeWindow(); };
    dependencies.restoreFocusBeforeTyping = [this] {
        // The send dialog is ours and had the focus; the text belongs to the recording's window.
        if (m_focusAtRecordingStart && m_focus->activeWindow() != m_focusAtRecordingStart)
            m_focus->activate(*m_focusAtRecordingStart);
    };
    m_controller = std::make_unique<StatusBarManager>(std::move(dependencies));

    StatusItem::Actions trayActions;
    trayActions.openSettings = m_actions.openSettings;
    trayActions.quit = m_actions.quit;
    m_statusItem = std::make_unique<StatusItem>(*m_controller, trayActions);
    // Without asking whether a tray host is registered: that is a blocking bus call, which a
    // hanging host answers only after the bus's time-out.
    logMilestone(lcApp(), u"tray item shown"_s);
}

AppDictationSession::~AppDictationSession()
{
    m_hotkey->stop();
    m_statusItem.reset();
    m_controller.reset(); // before the monitor and the panel it was given
}

bool AppDictationSession::startHotkey()
{
    return m_hotkey->start();
}

void AppDictationSession::stopHotkey()
{
    m_hotkey->stop();
}

bool AppDictationSession::isHotkeyRunning() const
{
    return m_hotkey->isRunning();
}

void AppDictationSession::shutdownForTermination()
{
    m_hotkey->stop();
    m_controller->shutdownForTermination();
    if (QSystemTrayIcon* tray = m_statusItem->trayIcon())
        tray->hide();
}

} // namespace velliper
