#pragma once

#include <QObject>

#include <memory>

namespace velliper {

class HotkeyManager;
class KeyObservation;

// Keeps the hotkey monitor in step with the second-shortcut capture: the capture notifications
// switch its capture flag ("isActive"; missing or not a Boolean counts as false), a saved
// shortcut ("shortcutRaw") and the stored setting become its second shortcut; a value that does
// not parse is ignored.
//
// Main thread only: create, use and destroy it there; the monitor must outlive it. Nothing
// throws.
class HotkeyShortcutSync : public QObject
{
    Q_OBJECT
public:
    explicit HotkeyShortcutSync(HotkeyManager& manager, QObject* parent = nullptr);
    ~HotkeyShortcutSync() override;

private:
    HotkeyManager& m_manager;
    std::unique_ptr<KeyObservation> m_storedShortcut;
};

} // namespace velliper
