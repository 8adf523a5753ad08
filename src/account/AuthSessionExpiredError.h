#pragma once

#include "foundation/Error.h"

#include <QString>

namespace velliper {

// The signed-in session is gone or the service no longer accepts it. The description is always
// the same text, whatever the detail; callers recognise the error by its type.
class AuthSessionExpiredError : public Error
{
public:
    explicit AuthSessionExpiredError(QString serverDetail);
    // What the service or the caller said; never shown.
    const QString& serverDetail() const noexcept { return m_serverDetail; }

    friend bool operator==(const AuthSessionExpiredError& a, const AuthSessionExpiredError& b)
    {
        return a.m_serverDetail == b.m_serverDetail;
    }

private:
    QString m_serverDetail;
};

} // namespace velliper
