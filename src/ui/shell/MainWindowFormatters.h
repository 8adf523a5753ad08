#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTimeZone>

#include <exception>
#include <optional>

namespace velliper::mainwindow {

// The texts and keys the main window's pages and telemetry make of dates, durations, notes and
// errors. Pure functions of their input; the caller passes the clock's time and the zone.

// The day and month identifiers of the usage figures are UsagePeriod's (records).

// Whole minutes below an hour ("59m"), else whole hours and minutes ("1h 30m"); the fraction of
// a second is dropped. Negative, infinite or not-a-number seconds read as 0; a count beyond the
// 64-bit range is capped there.
QString formattedDuration(double totalSeconds);

// A history row's time, "MM月dd日 HH:mm" in `timeZone`.
QString historyDateText(const QDateTime& date,
                        const QTimeZone& timeZone = QTimeZone::systemTimeZone());

// The short failure text of a failed history row, decided by the first rule whose words the
// note contains (case-sensitive); an absent note counts as empty.
QString historyFailureDisplayText(const std::optional<QString>& note);

// The error attributes of the account telemetry: "error", "error_domain", "error_code", and
// "url_error_code" for a URL-loading error, and "underlying_error_domain" and
// "underlying_error_code" when the error wraps another.
QMap<QString, QString> accountDiagnosticErrorAttributes(std::exception_ptr error);

} // namespace velliper::mainwindow
