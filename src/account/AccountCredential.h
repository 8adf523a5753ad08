#pragma once

#include "core/RawValueEnum.h"

#include <QString>

#include <array>
#include <optional>

namespace velliper {

// Raw values as the account telemetry names the kinds.
enum class AccountCredentialKind { Phone, Email };

template<>
struct RawValueTable<AccountCredentialKind>
{
    static constexpr std::array entries {
        RawValueEntry<AccountCredentialKind> {AccountCredentialKind::Phone, u"phone"},
        RawValueEntry<AccountCredentialKind> {AccountCredentialKind::Email, u"email"},
    };
};

// A phone number or e-mail address in the form the account service is sent.
struct AccountCredential
{
    AccountCredentialKind kind = AccountCredentialKind::Phone;
    QString value;

    bool operator==(const AccountCredential& other) const = default;
};

// What the user typed as a phone number or e-mail address, or nothing when it is neither. Text
// with "@" is an address (trimmed, lower-cased, "name@host.tld" without spaces) and never a
// number. Otherwise every character of a numeric type (in Unicode's sense, so Han numerals and
// full-width digits too) and "+" is kept and everything else dropped; the result must be an
// optional leading "+" and 6 to 20 ASCII digits, so a kept non-ASCII numeral rejects the text.
std::optional<AccountCredential> parseAccountCredential(const QString& text);

} // namespace velliper
