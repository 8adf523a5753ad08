#pragma once

#include "core/settings/SettingKey.h"

namespace velliper::TelemetryKeys {

// The installation's id (shared with the account client) and the telemetry session id: lower-case
// UUID texts, created once on first use (UsageTelemetry). Read trimmed; blank is absent.
inline const SettingKey<std::optional<QString>> installID {
    .name = u"telemetry.installID",
    .normalize = &trimmedSetting,
};
inline const SettingKey<std::optional<QString>> sessionID {
    .name = u"telemetry.sessionID",
    .normalize = &trimmedSetting,
};
// The queued diagnostic events: the compact JSON array as data, oldest first; removed when empty.
// UsageTelemetry synchronises the settings after every change, so a recorded event survives a
// crash (unless another process held the file then).
inline const SettingKey<std::optional<QByteArray>> diagnosticQueue {
    .name = u"telemetry.diagnosticQueue",
    .persistence = SettingPersistence::Immediate,
};

} // namespace velliper::TelemetryKeys
