/*
 * Binds the shared keys to the app-group suite's settings object.
 */
#include "core/SharedSettingKeys.h"

namespace velliper {

UserDefaults& SharedSettingKeys::defaults()
{
    return settingsFor(SettingsSuite::AppGroup);
}

} // namespace velliper
