/*
 * Defines the logging categories declared in the header, with messages below info off by default.
 */
#include "app/AppLogging.h"

namespace velliper {
Q_LOGGING_CATEGORY(lcApp, "com.norvessa.velliper.mac.App", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPermission, "com.norvessa.velliper.mac.Permission", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "com.norvessa.velliper.mac.Update", QtInfoMsg)
} // namespace velliper
