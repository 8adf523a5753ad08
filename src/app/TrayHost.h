#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace velliper {

// Whether the desktop has a tray that shows the program's item: an XEmbed tray on the X server
// `displayName` (the owner of its "_NET_SYSTEM_TRAY_S<screen>" selection), or a StatusNotifierItem
// host registered with the watcher on `bus` ("org.kde.StatusNotifierWatcher", not started for the
// question). The watcher gets `within` to answer: a hanging one would keep the caller for the bus's
// time-out. Blocking: any thread but the GUI thread, which must not wait for it. Nothing throws.
bool trayHostAnswers(const QDBusConnection& bus, const QString& displayName,
                     std::chrono::milliseconds within);

} // namespace velliper
