#include "dictation/StatusItem.h"

#include "core/SharedSettingKeys.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "design/TavroSymbol.h"
#include "dictation/DictationSessionController.h"
#include "foundation/Logging.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <iterator>
#include <utility>

using namespace Qt::StringLiterals;

namespace velliper {

std::vector<StatusMenuEntry> statusMenuEntries(bool showsTranslationTarget,
                                               const QString& targetLanguage)
{
    using A = StatusMenuEntry::Action;
    std::vector<StatusMenuEntry> entries {
        {A::StartModeOne, u"开始录音（模式一）"_s, {}},
        {A::StartModeTwo, u"开始录音（模式二）"_s, {}},
        {A::Stop, u"结束"_s, {}},
        {A::Cancel, u"取消"_s, {}},
    };
    if (showsTranslationTarget)
        entries.push_back({A::Information, u"目标语言："_s + targetLanguage, {}});
    entries.push_back({A::Separator, {}, {}});
    entries.push_back({A::Settings, u"设置..."_s, u"Ctrl+,"_s});
    entries.push_back({A::Separator, {}, {}});
    entries.push_back({A::Quit, u"退出 桥岚输入法"_s, u"Ctrl+Q"_s});
    return entries;
}

namespace {

// The menu's text colour, the one of its titles (where the menu is drawn by us, not the tray).
void paintTitleColour(QMenu& menu, const BrandMenuTitle& title)
{
    QPalette palette = menu.palette();
    const QColor colour = title.color.resolved();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
        palette.setColor(group, QPalette::Text, colour);
    }
    menu.setPalette(palette);
}

QIcon symbolIcon(const QString& name)
{
    QIcon icon;
    const QColor color = QApplication::palette().color(QPalette::WindowText);
    for (int size : {16, 22, 24, 32, 48})
        icon.addPixmap(QPixmap::fromImage(TavroSymbol::render(name, QSize(size, size), color)));
    return icon;
}

} // namespace

StatusItem::StatusItem(DictationSessionController& session, Actions actions, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_actions(std::move(actions))
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    m_grabRetry.setInterval(100);
    connect(&m_grabRetry, &QTimer::timeout, this, [this] {
        if (!m_menu->isVisible()) {
            m_grabRetry.stop();
        } else if (holdMenuGrab()) {
            m_grabRetry.stop();
            m_menuGrab = true;
            qCInfo(lcApp()) << "tray menu: took the keyboard and the pointer";
        }
    });
    updateIcon(session.showsRecordingIcon());
    rebuildMenu();
    connect(&session, &DictationSessionController::recordingIconChanged, this,
            &StatusItem::updateIcon);
    connect(&session, &DictationSessionController::menuNeedsRebuild, this,
            &StatusItem::rebuildMenu);
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { onActivated(int(reason)); });
    connect(&TavroAppearance::shared(), &TavroAppearance::colorSchemeChanged, this,
            &StatusItem::rebuildMenu);
    m_tray->show();
}

StatusItem::~StatusItem()
{
    // The menu goes after the members its events would reach.
    if (m_menu)
        m_menu->removeEventFilter(this);
}

void StatusItem::updateIcon(bool recording)
{
    m_tray->setIcon(symbolIcon(recording ? u"mic.fill"_s : u"mic"_s));
    m_tray->setToolTip(recording ? u"录音中"_s : u"桥岚输入法"_s);
}

void StatusItem::onActivated(int reason)
{
    // An XEmbed icon opens the menu itself on a right click (and reports it here afterwards); a
    // left click, and a host's Activate or ContextMenu call, only report.
    const bool opens = reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context;
    const bool alreadyOpen = m_menu->isVisible();
    static constexpr const char* kReasons[]
        = {"unknown", "context", "doubleClick", "trigger", "middleClick"};
    qCInfo(lcApp(), "tray item activated reason=%s menuOpen=%d",
           reason >= 0 && reason < int(std::size(kReasons)) ? kReasons[reason] : "unknown",
           alreadyOpen);
    if (opens && !alreadyOpen)
        m_menu->popup(QCursor::pos());
}

void StatusItem::rebuildMenu()
{
    // Refilling an open menu hides and shows its window, which ends the menu's keyboard grab:
    // the focus goes back to the application that had it, and Qt closes the menu as this one
    // turns inactive. Every write of a setting asks for a refill, and opening the menu over
    // another application's window makes the main window write some.
    if (m_menu && m_menu->isVisible()) {
        m_refillWhenClosed = true;
        return;
    }
    const bool translation
        = SharedSettingKeys::fnShortcutMode.value() == VoiceOutputMode::Translation
        || SharedSettingKeys::secondaryShortcutMode.value() == VoiceOutputMode::Translation;
    std::vector<StatusMenuEntry> entries
        = statusMenuEntries(translation, m_session.translationTargetLanguage());
    const TavroColorScheme scheme = TavroAppearance::shared().colorScheme();
    if (m_menu && entries == m_entries && scheme == m_scheme)
        return;
    // One menu object for the item's life, refilled: a desktop tray holds the menu the item
    // exported, and a replaced QMenu took that export with it (the tray's menu went empty).
    if (!m_menu) {
        m_menu = std::make_unique<QMenu>();
        m_menu->installEventFilter(this);
        m_tray->setContextMenu(m_menu.get());
        connect(m_menu.get(), &QMenu::aboutToShow, this,
                [] { qCInfo(lcApp()) << "tray menu shown"; });
        connect(m_menu.get(), &QMenu::aboutToHide, this, [this] {
            qCInfo(lcApp()) << "tray menu closed";
            // After the chosen item's action, which runs once the menu is hidden.
            if (std::exchange(m_refillWhenClosed, false))
                QTimer::singleShot(0, this, &StatusItem::rebuildMenu);
        });
    }
    m_entries = std::move(entries);
    m_scheme = scheme;
    m_menu->clear();
    bool painted = false;
    for (const StatusMenuEntry& entry : m_entries) {
        if (entry.action == StatusMenuEntry::Action::Separator) {
            m_menu->addSeparator();
            continue;
        }
        const BrandMenuTitle title = AppBrandFont::menuTitle(entry.title);
        if (!std::exchange(painted, true))
            paintTitleColour(*m_menu, title);
        QAction* action = m_menu->addAction(title.text);
        action->setFont(title.font);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(QKeySequence(entry.shortcut));
        if (entry.action == StatusMenuEntry::Action::Information) {
            action->setEnabled(false);
            continue;
        }
        connect(action, &QAction::triggered, this,
                [this, which = entry.action] { trigger(which); });
    }
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_menu.get())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Show) {
        // A popup menu to the window manager and the compositor: Qt writes the type only when the
        // attribute changes while the window exists, and every show writes "normal" again.
        m_menu->setAttribute(Qt::WA_X11NetWmWindowTypePopupMenu, false);
        m_menu->setAttribute(Qt::WA_X11NetWmWindowTypePopupMenu);
        // Qt grabs as it maps the menu, after this event, and gives up when another client holds
        // the keyboard or the pointer.
        m_menuGrab.reset();
        QTimer::singleShot(0, this, [this] {
            if (!m_menu->isVisible() || m_menuGrab)
                return;
            m_menuGrab = holdMenuGrab();
            if (!*m_menuGrab) {
                qCInfo(lcApp()) << "tray menu: the keyboard or the pointer is held elsewhere";
                m_grabRetry.start();
            }
        });
    } else if (event->type() == QEvent::Hide) {
        m_grabRetry.stop();
        // Qt lets go only of a grab it took itself.
        if (QWindow* window = m_menu->windowHandle(); window && m_menuGrab.value_or(false)) {
            window->setMouseGrabEnabled(false);
            window->setKeyboardGrabEnabled(false);
        }
        m_menuGrab.reset();
    } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress
               || event->type() == QEvent::MouseButtonRelease) {
        if (!std::exchange(m_menuInput, true))
            QTimer::singleShot(0, this, [this] { m_menuInput = false; });
    } else if (event->type() == QEvent::Close && !m_menuInput
               && QGuiApplication::applicationState() != Qt::ApplicationActive) {
        // Qt closes every popup as the application turns inactive (as many times as a popup
        // refuses). Opened from the tray over another application's window, the menu makes this
        // one active as it takes the keyboard, and the focus changes around a tray click turn it
        // inactive again a moment later, with nothing done by the user. While the menu holds the
        // keyboard and the pointer, a chosen item, Escape and a click elsewhere end it.
        if (!m_menuGrab)
            m_menuGrab = holdMenuGrab();
        if (*m_menuGrab) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool StatusItem::holdMenuGrab()
{
    QWindow* window = m_menu->windowHandle();
    return window && m_menu->isVisible() && window->setKeyboardGrabEnabled(true)
        && window->setMouseGrabEnabled(true);
}

void StatusItem::trigger(StatusMenuEntry::Action action)
{
    using A = StatusMenuEntry::Action;
    switch (action) {
    case A::StartModeOne:
        return m_session.startRecordingFromFnMenu();
    case A::StartModeTwo:
        return m_session.startRecordingFromFnShiftMenu();
    case A::Stop:
        return m_session.stopRecordingFromMenu();
    case A::Cancel:
        return m_session.cancelRecordingFromMenu();
    case A::Settings:
        if (m_actions.openSettings)
            m_actions.openSettings();
        return;
    case A::Quit:
        m_session.shutdownForTermination();
        if (m_actions.quit)
            m_actions.quit();
        else
            QCoreApplication::quit();
        return;
    case A::Information:
    case A::Separator:
        return;
    }
}

} // namespace velliper
