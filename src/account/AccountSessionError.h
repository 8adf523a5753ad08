#pragma once

#include "foundation/Error.h"

namespace velliper {

// A sign-in the session store refuses: the first value that is missing or blank.
class AccountSessionError : public Error
{
public:
    enum class Case { InvalidUserID, InvalidAccessToken, InvalidRefreshToken };

    explicit AccountSessionError(Case which);
    Case which() const noexcept { return m_case; }

private:
    Case m_case;
};

} // namespace velliper
