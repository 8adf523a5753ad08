#pragma once

#include <QLoggingCategory>

namespace velliper {

// The log subsystem; every category is named "<subsystem>.<Category>".
inline constexpr char kLogSubsystem[] = "com.norvessa.velliper.mac";

// The process-wide category "com.norvessa.velliper.mac.<category>", created on first use and kept
// for the life of the process. Never log tokens, codes, passwords or dictated text.
const QLoggingCategory& logCategory(const char* category);

} // namespace velliper
