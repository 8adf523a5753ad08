#pragma once

#include "foundation/Error.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace velliper {

// Domain of the errors that name a failing account operation by its code and carry no text of
// their own (the account screens word them).
inline constexpr char16_t kAccountAPIErrorDomain[] = u"AccountAPI";

// What an account call reports: the service's own message, or one of three fixed texts for
// failures on the way to the service.
class AccountAPIError : public Error
{
public:
    enum class Case { Server, Transport, SecureConnection, SystemProxy };

    static AccountAPIError server(QString message);
    static AccountAPIError transport();
    static AccountAPIError secureConnection();
    static AccountAPIError systemProxy();

    Case which() const noexcept { return m_case; }

    friend bool operator==(const AccountAPIError& a, const AccountAPIError& b)
    {
        return a.m_case == b.m_case && a.message() == b.message();
    }

private:
    AccountAPIError(Case which, QString message);
    Case m_case;
};

// The error of a non-success answer: the body's trimmed "detail" when it has one, "HTTP 401"
// for a 401 without one, else an error of kAccountAPIErrorDomain with the operation's code. The
// answer's status rides along in the error's userInfo (accountAPIStatusCode).
std::exception_ptr parseAccountAPIError(const QByteArray& body, int statusCode, int fallbackCode);

// The HTTP status of the answer an error of parseAccountAPIError was made from; nothing for any
// other error (transport failures among them).
std::optional<int> accountAPIStatusCode(const std::exception& error);

// The transport case of a failure on the way to the service: a proxy failure, a failed secure
// connection (also lost connections, refused connections and time-outs), else plain transport.
AccountAPIError accountTransportError(const std::exception& error);
AccountAPIError accountTransportError(std::exception_ptr error);
bool isSystemProxyError(const std::exception& error);

} // namespace velliper
