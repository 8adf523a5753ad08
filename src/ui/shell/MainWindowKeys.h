#pragma once

#include "core/settings/SettingKey.h"

namespace velliper::MainWindowKeys {

// Turned on by five taps on the sidebar logo; shows the input-method card of the settings page.
inline const SettingKey<bool> developerModeEnabled {
    .name = u"mac.developerModeEnabled",
    .defaultValue = false,
    .suite = SettingsSuite::Standard,
};

} // namespace velliper::MainWindowKeys
