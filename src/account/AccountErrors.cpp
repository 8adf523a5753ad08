/*
 * Gives the two account error types their name, number and user-visible text, all fixed at
 * construction.
 */
#include "account/AccountSessionError.h"
#include "account/AuthSessionExpiredError.h"

using namespace Qt::StringLiterals;

namespace velliper {

AuthSessionExpiredError::AuthSessionExpiredError(QString serverDetail)
    : Error(u"AuthSessionExpiredError"_s, 1, u"登录异常请重试"_s)
    , m_serverDetail(std::move(serverDetail))
{ }

namespace {

QString sessionErrorText(AccountSessionError::Case which)
{
    switch (which) {
    case AccountSessionError::Case::InvalidUserID:
        return u"userID 不能为空"_s;
    case AccountSessionError::Case::InvalidAccessToken:
        return u"accessToken 不能为空"_s;
    case AccountSessionError::Case::InvalidRefreshToken:
        return u"refreshToken 不能为空"_s;
    }
    return {};
}

} // namespace

// The enumerator's position becomes the error's number, 0 for InvalidUserID up to 2 for
// InvalidRefreshToken, so reordering the enum would change the numbers.
AccountSessionError::AccountSessionError(Case which)
    : Error(u"AccountSessionError"_s, static_cast<qint64>(which), sessionErrorText(which))
    , m_case(which)
{ }

} // namespace velliper
