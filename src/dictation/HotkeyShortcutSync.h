#pragma once

#include <QObject>

#include <memory>

namespace velliper {

class HotkeyManager;
class KeyObservation;

// Keeps the hotkey monitor in step with the second-shortcut capture: the capture notifications
// switch its capture flag ("isActive"; missing or not a Boolean counts as false), a saved
// shortcut ("shortcutRaw") and the stored setting become its second shortcut; a value that does
// not parse is ignored. The stored setting delivers its value at once and after every change of
// the settings suite, whatever key changed (the status menu rebuilds on each, so that it follows
// the mode settings too).
//
// Main thread only: create, use and destroy it there; the monitor must outlive it. Nothing
// throws.
class HotkeyShortcutSync : public QObject
{
    Q_OBJECT
public:
    explicit HotkeyShortcutSync(HotkeyManager& manager, QObject* parent = nullptr);
    ~HotkeyShortcutSync() override;

Q_SIGNALS:
    // A stored value was delivered, or a saved shortcut was taken, and the monitor holds it.
    void shortcutDelivered();

private:
    HotkeyManager& m_manager;
    std::unique_ptr<KeyObservation> m_storedShortcut;
};

} // namespace velliper
