#pragma once

#include "design/TavroColor.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace velliper {

class DictationSessionController;

// One line of the status menu.
struct StatusMenuEntry
{
    enum class Action {
        StartModeOne,
        StartModeTwo,
        Stop,
        Cancel,
        Information,
        Separator,
        Settings,
        Quit
    };

    Action action;
    QString title; // empty for a separator
    QString shortcut; // a key sequence ("Ctrl+,"), or empty

    bool operator==(const StatusMenuEntry&) const = default;
};

// The lines of the menu: the translation line only when either shortcut's mode is translation.
std::vector<StatusMenuEntry> statusMenuEntries(bool showsTranslationTarget,
                                               const QString& targetLanguage);

// The application's item in the desktop's tray (a StatusNotifierItem where the desktop offers
// one, else an XEmbed icon): the "mic" symbol, "mic.fill" while recording, and the menu that
// starts, stops and cancels a recording, opens the settings and quits. A click of either button
// opens the menu where the pointer is, as do the item's Activate and ContextMenu calls of hosts
// that leave the menu to the item. The menu's lines are made afresh, never edited, whenever the
// controller says the settings behind it changed and they read differently (or the appearance
// changed); the menu object stays. An open menu is left alone and refilled once it closes; it
// stays open until an item is chosen, Escape is pressed or the user clicks elsewhere, also when
// the application turns inactive meanwhile. Those reach it through its grab of the keyboard and
// the pointer: when another program holds them as the menu opens (a panel while its button is
// down), the menu takes them as soon as they are free, and until then it closes as the
// application turns inactive, as other menus do.
//
// Main thread only; lives as long as the controller it is given. Nothing throws.
class StatusItem : public QObject
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    StatusItem(DictationSessionController& session, Actions actions, QObject* parent = nullptr);
    ~StatusItem() override;

    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    QMenu* menu() const { return m_menu.get(); }
    // Fills the menu afresh from the current settings, unless its lines would read the same in
    // the same appearance; later, when the menu is open.
    void rebuildMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateIcon(bool recording);
    void onActivated(int reason);
    void trigger(StatusMenuEntry::Action action);
    // Takes the keyboard and the pointer for the open menu (again: a grab it holds stays as it
    // is); whether it holds both.
    bool holdMenuGrab();

    DictationSessionController& m_session;
    Actions m_actions;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    // What the menu was last filled with.
    std::vector<StatusMenuEntry> m_entries;
    std::optional<TavroColorScheme> m_scheme;
    bool m_refillWhenClosed = false;
    // Whether the open menu holds its grab; unknown until Qt has tried.
    std::optional<bool> m_menuGrab;
    // While the open menu lacks its grab: tries again.
    QTimer m_grabRetry;
    // Until the event loop comes round: the menu is handling the user's key or click.
    bool m_menuInput = false;
};

} // namespace velliper
