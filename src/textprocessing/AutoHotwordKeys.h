#pragma once

#include "core/settings/SettingKey.h"

namespace velliper::AutoHotwordKeys {

// App-group settings of hotword learning (data values holding compact JSON), shared with the
// companion input method; their writers synchronise the settings themselves.
inline const SettingKey<std::optional<QByteArray>> candidates {
    .name = u"ios.bridge.autoHotword.candidates"};
inline const SettingKey<std::optional<QByteArray>> triggers {.name
                                                             = u"ios.bridge.autoHotword.triggers"};
// Written by an earlier release; only removed.
inline const SettingKey<std::optional<QByteArray>> legacyMappings {
    .name = u"ios.bridge.autoHotword.mappings"};

} // namespace velliper::AutoHotwordKeys
