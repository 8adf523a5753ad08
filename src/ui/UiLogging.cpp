/*
 * Defines two log categories whose debug messages are off by default.
 */
#include "ui/UiLogging.h"

namespace velliper {
Q_LOGGING_CATEGORY(lcMacSettings, VELLIPER_LOG_SUBSYSTEM ".MacSettings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMainWindow, VELLIPER_LOG_SUBSYSTEM ".MainWindow", QtInfoMsg)
} // namespace velliper
