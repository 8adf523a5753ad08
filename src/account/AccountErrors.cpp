#include "account/AccountSessionError.h"
#include "account/AuthSessionExpiredError.h"

namespace velliper {

AuthSessionExpiredError::AuthSessionExpiredError(QString serverDetail)
    : Error(QStringLiteral("AuthSessionExpiredError"), 1, QStringLiteral("登录异常请重试"))
    , m_serverDetail(std::move(serverDetail))
{ }

namespace {

QString sessionErrorText(AccountSessionError::Case which)
{
    switch (which) {
    case AccountSessionError::Case::InvalidUserID:
        return QStringLiteral("userID 不能为空");
    case AccountSessionError::Case::InvalidAccessToken:
        return QStringLiteral("accessToken 不能为空");
    case AccountSessionError::Case::InvalidRefreshToken:
        return QStringLiteral("refreshToken 不能为空");
    }
    return {};
}

} // namespace

AccountSessionError::AccountSessionError(Case which)
    : Error(QStringLiteral("AccountSessionError"), static_cast<qint64>(which),
            sessionErrorText(which))
    , m_case(which)
{ }

} // namespace velliper
