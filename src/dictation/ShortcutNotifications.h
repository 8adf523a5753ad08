#pragma once

#include <QStringView>

namespace velliper::ShortcutNotifications {

// Posted by the second-shortcut capture of the main window: "isActive" (Boolean) true while it
// records a combination, false when it stops.
inline constexpr QStringView captureStateChanged = u"mac.shortcut.capture.state.changed";
inline constexpr QStringView isActiveKey = u"isActive";
// Posted when a new second shortcut was saved: "shortcutRaw", its stored form.
inline constexpr QStringView secondaryShortcutDidChange = u"mac.shortcut.secondary.did.change";
inline constexpr QStringView shortcutRawKey = u"shortcutRaw";

} // namespace velliper::ShortcutNotifications
