/*
 * Keeps one recorder for the whole process and sends errors that left their task to the log, then
 * to that recorder if one is installed.
 */
#include "foundation/EscapedErrors.h"

#include "foundation/Error.h"
#include "foundation/ProcessWide.h"

namespace velliper {

namespace {

ProcessWide<std::shared_ptr<EscapedErrorRecorder>>& recorderSlot()
{
    // Never deleted, so the slot still exists for errors reported while static objects are
    // destroyed.
    static auto* slot = new ProcessWide<std::shared_ptr<EscapedErrorRecorder>>;
    return *slot;
}

} // namespace

std::shared_ptr<EscapedErrorRecorder> EscapedErrorRecorder::shared()
{
    return recorderSlot().get();
}

void EscapedErrorRecorder::setShared(std::shared_ptr<EscapedErrorRecorder> recorder)
{
    recorderSlot().set(std::move(recorder));
}

void reportEscapedError(const QLoggingCategory& category, const QString& where,
                        std::exception_ptr error) noexcept
{
    // Building the text can throw, and leaving a noexcept function that way would end the process.
    try {
        visitException(error, [&](const std::exception& escaped) {
            if (dynamic_cast<const CancellationError*>(&escaped)) {
                qCDebug(category).noquote() << "[Escaped] cancelled where=" + where;
                return;
            }
            qCWarning(category).noquote()
                << "[Escaped] error where=" + where + " " + describeDiagnosticError(escaped);
            // The local shared_ptr keeps the recorder alive if another thread replaces it during
            // the call.
            if (const auto recorder = EscapedErrorRecorder::shared())
                recorder->record(category, where, escaped);
        });
    } catch (...) {
        // Reporting must never become a second escaped error.
    }
}

} // namespace velliper
