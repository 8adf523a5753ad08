/*
 * Waits for the shared telemetry's recordings, then picks the attributes of one event type out of
 * its diagnostic queue.
 */
#include "support/NetworkTestSupport.h"

namespace velliper::test {

QList<DiagnosticAttributes> recordedEvents(const QString& name)
{
    UsageTelemetry::shared().waitForRecordings(Seconds(30));
    QList<DiagnosticAttributes> events;
    for (const auto& event : UsageTelemetry::shared().diagnosticQueue()) {
        if (event.eventType == name)
            events.append(event.attributes);
    }
    return events;
}

} // namespace velliper::test
