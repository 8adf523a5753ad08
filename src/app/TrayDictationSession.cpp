/*
 * Puts the tray item on screen and keeps the hotkey manager beside it. Menu entries and clicks on
 * the item lead to the two callbacks given at construction, while the hotkey's callbacks only
 * write log lines. Construction shows the tray but leaves the hotkey off until `startHotkey`.
 */
#include "app/TrayDictationSession.h"

#include "dictation/HotkeyManager.h"
#include "foundation/Logging.h"
#include "platform/x11/X11KeyboardHook.h"

#include <QIcon>

using namespace Qt::StringLiterals;

namespace velliper {

TrayDictationSession::TrayDictationSession(std::function<void()> showMainWindow,
                                           std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , m_showMainWindow(std::move(showMainWindow))
    , m_quit(std::move(quit))
    , m_hotkey(std::make_unique<HotkeyManager>(std::make_shared<x11::X11KeyboardHook>()))
{
    m_menu.addAction(u"打开桥岚输入法"_s, this, [this] { m_showMainWindow(); });
    m_menu.addSeparator();
    m_menu.addAction(u"退出"_s, this, [this] { m_quit(); });
    m_tray.setIcon(QIcon(u":/velliper/app/velliper.svg"_s));
    m_tray.setToolTip(u"桥岚输入法"_s);
    // The tray does not take ownership of the menu. `m_menu` is declared before `m_tray` and so is
    // destroyed after it.
    m_tray.setContextMenu(&m_menu);
    connect(&m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A double click may arrive as Trigger and then DoubleClick, so the callback must
                // bear being called twice.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    m_showMainWindow();
            });
    m_tray.show();
    qCInfo(lcApp()) << "tray item shown available=" << QSystemTrayIcon::isSystemTrayAvailable();

    m_hotkey->onFnReleased = [] { qCInfo(lcHotkey()) << "dictation key tapped"; };
    m_hotkey->onStartRecording
        = [](RecordingStartShortcut) { qCInfo(lcHotkey()) << "second recording shortcut pressed"; };
}

TrayDictationSession::~TrayDictationSession()
{
    m_hotkey->stop();
}

bool TrayDictationSession::startHotkey()
{
    return m_hotkey->start();
}

void TrayDictationSession::stopHotkey()
{
    m_hotkey->stop();
}

bool TrayDictationSession::isHotkeyRunning() const
{
    return m_hotkey->isRunning();
}

void TrayDictationSession::shutdownForTermination()
{
    // The destructor stops the manager again after this, so its `stop` must bear repeated calls.
    m_hotkey->stop();
    m_tray.hide();
}

} // namespace velliper
