#pragma once

#include "foundation/Logging.h"

// The main window's log categories, named like those of the foundation's list. They join that
// list when it next changes for another reason (a change there rebuilds every area).
namespace velliper {
Q_DECLARE_LOGGING_CATEGORY(lcMacSettings)
Q_DECLARE_LOGGING_CATEGORY(lcMainWindow)
} // namespace velliper
