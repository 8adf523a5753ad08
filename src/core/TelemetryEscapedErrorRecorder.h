#pragma once

#include "foundation/EscapedErrors.h"

namespace velliper {

// Records each escaped error as the diagnostic event "escaped_error" (attributes "category": the
// log category's storedCategoryName(), "where", "error": the error's diagnostic form, never its
// message) on the telemetry queue, without an upload of its own. Any thread; never blocks on the
// disk.
class TelemetryEscapedErrorRecorder final : public EscapedErrorRecorder
{
public:
    static constexpr char16_t kEventName[] = u"escaped_error";

    void record(const QLoggingCategory& category, const QString& where,
                const std::exception& error) noexcept override;
};

} // namespace velliper
