#include "core/TelemetryEscapedErrorRecorder.h"

#include "core/UsageTelemetry.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"

using namespace Qt::StringLiterals;

namespace velliper {

void TelemetryEscapedErrorRecorder::record(const QLoggingCategory& category, const QString& where,
                                           const std::exception& error) noexcept
{
    try {
        const DiagnosticAttributes attributes {
            {u"category"_s, storedCategoryName(category)},
            {u"where"_s, where},
            {u"error"_s, describeDiagnosticError(error)},
        };
        UsageTelemetry::shared().recordDiagnosticEventAsync(QString::fromUtf16(kEventName),
                                                            attributes, false);
    } catch (...) {
        // A recorder that fails has nowhere left to report to; the error was logged already.
    }
}

} // namespace velliper
