#pragma once

#include "core/settings/SettingKey.h"

namespace velliper::MemoryContactKeys {

// The contacts switch, in the app-group suite shared with the input method.
inline const SettingKey<bool> enabled {.name = u"memory.contacts.enabled"};
// The user's consent ("granted" or "withdrawn") and the vCard file the user picked, in the
// application's own settings.
inline const SettingKey<std::optional<QString>> access {.name = u"memory.contacts.access",
                                                        .suite = SettingsSuite::Standard};
inline const SettingKey<std::optional<QString>> vCardFile {.name = u"memory.contacts.vcardFile",
                                                           .suite = SettingsSuite::Standard};

// The address-book copy of the dictation path (compact JSON as data) with the times, in seconds
// since 1970, of its last refresh and of the last failure and its code; app-group suite.
inline const SettingKey<std::optional<QByteArray>> snapshots {.name = u"memory.contacts.snapshots"};
inline const SettingKey<std::optional<double>> lastSync {.name = u"memory.contacts.lastSync"};
inline const SettingKey<std::optional<QString>> lastError {.name = u"memory.contacts.lastError"};
inline const SettingKey<std::optional<double>> lastErrorAt {.name = u"memory.contacts.lastErrorAt"};

} // namespace velliper::MemoryContactKeys
