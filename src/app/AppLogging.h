#pragma once

#include <QLoggingCategory>

// The application area's log categories ("com.norvessa.velliper.mac.<Name>", info and above):
// App (launch sequence and program), Permission (permission manager), Update (self-updater).
// They join the list in foundation/Logging.h at its next change.
namespace velliper {
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcPermission)
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
} // namespace velliper
