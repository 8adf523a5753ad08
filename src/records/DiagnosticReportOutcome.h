#pragma once

#include <QString>

namespace velliper {

// What the diagnostic report action has to tell the user, in the place they started it.
struct DiagnosticReportOutcome
{
    enum class Kind {
        Mailed, // a mail program took the report: nothing to say
        Saved, // no mail program took it: `text` says where it was written
        Failed, // it could not be written: `text` is the failure status
    };

    Kind kind = Kind::Mailed;
    QString text;

    bool operator==(const DiagnosticReportOutcome&) const = default;
};

} // namespace velliper
