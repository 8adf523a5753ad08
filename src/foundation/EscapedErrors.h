#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <memory>

namespace velliper {

// Where errors go that nobody can catch any more: work posted to an executor that threw, a
// detached coroutine that ended with an exception. The composition root installs one that
// records a diagnostic event; without one such errors are only logged.
class EscapedErrorRecorder
{
public:
    virtual ~EscapedErrorRecorder() = default;

    // Called on the thread the error escaped on; `where` names the executor or the task. Must not
    // throw and must not block for long.
    virtual void record(const QLoggingCategory& category, const QString& where,
                        const std::exception& error) noexcept = 0;

    // The process-wide recorder; null until one is installed. Any thread.
    static std::shared_ptr<EscapedErrorRecorder> shared();
    static void setShared(std::shared_ptr<EscapedErrorRecorder> recorder);
};

// Logs `error` (a warning in `category` with its diagnostic description, never its message) and
// hands it to the shared recorder. A CancellationError is the normal end of a stopped task: it is
// logged at debug level and not recorded. Never throws.
void reportEscapedError(const QLoggingCategory& category, const QString& where,
                        std::exception_ptr error) noexcept;

} // namespace velliper
