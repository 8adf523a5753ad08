#pragma once

#include "core/settings/SettingKey.h"

namespace velliper::AccountSessionKeys {

// The signed-in session in the app-group settings, shared with the companion input method. Every
// value is trimmed on read and write; blank reads as absent.
inline const SettingKey<std::optional<QString>> currentUserID {
    .name = u"account.currentUserID",
    .normalize = &trimmedSetting,
};
inline const SettingKey<std::optional<QString>> sessionID {
    .name = u"account.sessionID",
    .normalize = &trimmedSetting,
};
inline const SettingKey<std::optional<QString>> accessTokenExpiresAt {
    .name = u"account.accessTokenExpiresAt",
    .normalize = &trimmedSetting,
};
inline const SettingKey<std::optional<QString>> refreshTokenExpiresAt {
    .name = u"account.refreshTokenExpiresAt",
    .normalize = &trimmedSetting,
};

// Where older versions left the tokens in the clear: read once to move them into the keychain,
// then removed. Nothing writes them.
inline const SettingKey<std::optional<QString>> legacyAccessToken {
    .name = u"account.accessToken",
    .normalize = &trimmedSetting,
};
inline const SettingKey<std::optional<QString>> legacyRefreshToken {
    .name = u"account.refreshToken",
    .normalize = &trimmedSetting,
};

} // namespace velliper::AccountSessionKeys
