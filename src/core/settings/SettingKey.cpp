/*
 * Picks the settings object for a suite, sending whatever is not Standard to the app group, and
 * trims stored texts while passing absent ones through.
 */
#include "core/settings/SettingKey.h"

#include "foundation/Text.h"

namespace velliper {

UserDefaults& settingsFor(SettingsSuite suite)
{
    switch (suite) {
    case SettingsSuite::Standard:
        return UserDefaults::standard();
    case SettingsSuite::AppGroup:
        break;
    }
    return UserDefaults::appGroupOrStandard();
}

std::optional<QString> trimmedSetting(const std::optional<QString>& value)
{
    return value ? trimmedNonEmpty(*value) : std::nullopt;
}

} // namespace velliper
