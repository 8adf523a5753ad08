#pragma once

#include <QString>

#include <exception>

namespace velliper {

// The text an account form shows for a failed call: the error's own message (empty for errors
// that leave the wording to the screen, and for exceptions that are not ours).
QString accountErrorOwnText(std::exception_ptr error);

// The main window's wording of a failed account call: known service messages (rate limits, a
// blocked number, the SMS service's state) become friendlier texts, by the first rule whose
// words the error's text contains (case-sensitive); any other text is shown as it is, and an
// empty one as `fallback`.
QString mapAccountErrorMessage(std::exception_ptr error, const QString& fallback);

} // namespace velliper
