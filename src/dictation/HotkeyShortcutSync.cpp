/*
 * Feeds two kinds of notification and one stored setting into the hotkey manager, so that it
 * follows the settings page without knowing of it. A saved shortcut can arrive both by
 * notification and through the store; both routes end in the same setter and announce the
 * delivery.
 */
#include "dictation/HotkeyShortcutSync.h"

#include "core/KeyboardSettingsStore.h"
#include "core/SharedSettingKeys.h"
#include "dictation/HotkeyManager.h"
#include "dictation/ShortcutNotifications.h"
#include "foundation/NotificationCenter.h"

namespace velliper {

HotkeyShortcutSync::HotkeyShortcutSync(HotkeyManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{
    auto& center = NotificationCenter::shared();
    center.observe(ShortcutNotifications::captureStateChanged.toString(), this,
                   [this](const Notification& notification) {
                       const QVariant active = notification.userInfo.value(
                           ShortcutNotifications::isActiveKey.toString());
                       // The type is checked first because QVariant::toBool() would also turn a
                       // number or a text into a Boolean.
                       m_manager.setShortcutCaptureActive(active.typeId() == QMetaType::Bool
                                                          && active.toBool());
                   });
    center.observe(ShortcutNotifications::secondaryShortcutDidChange.toString(), this,
                   [this](const Notification& notification) {
                       const QVariant raw = notification.userInfo.value(
                           ShortcutNotifications::shortcutRawKey.toString());
                       // A payload of the wrong type or one that does not parse leaves the current
                       // shortcut in force and emits nothing.
                       if (raw.typeId() != QMetaType::QString)
                           return;
                       const auto shortcut = SecondaryRecordingShortcut::parse(raw.toString());
                       if (!shortcut)
                           return;
                       m_manager.setSecondaryShortcut(*shortcut);
                       Q_EMIT shortcutDelivered();
                   });
    m_storedShortcut = AppGroupKeyboardSettingsStore::shared().observe(
        SharedSettingKeys::secondaryShortcut,
        std::function<void(const SecondaryRecordingShortcut&)>(
            [this](const SecondaryRecordingShortcut& shortcut) {
                // The signal below is emitted even when the shortcut is unchanged, since listeners
                // use it to follow other settings too.
                if (m_manager.secondaryShortcut() != shortcut)
                    m_manager.setSecondaryShortcut(shortcut);
                Q_EMIT shortcutDelivered();
            }));
}

// Defined here because the header only forward-declares KeyObservation, and unique_ptr needs the
// complete type to delete it.
HotkeyShortcutSync::~HotkeyShortcutSync() = default;

} // namespace velliper
