/*
 * Table tests for two pure steps of the sign-in screens. The first turns typed text into a phone
 * or email credential, or into nothing when it is neither. The second turns a failure into the
 * text to show, by rules tried in order, with a caller's fallback for errors that have no text.
 * The rows double as the specification, so a change of a rule should show up as a changed row.
 */
#include "account/AccountCredential.h"

#include "account/AccountAPIError.h"
#include "account/AccountErrorText.h"
#include "foundation/Error.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;

namespace {

// ---- credential parsing ---------------------------------------------------------------------

struct CredentialCase : NamedCase
{
    QString typed;
    // Nothing when the typed text must be refused.
    std::optional<AccountCredential> parsed;
};

// Returns an optional, so that a row can hold either this or std::nullopt in the same place.
std::optional<AccountCredential> phone(const char* value)
{
    return AccountCredential {AccountCredentialKind::Phone, QString::fromUtf8(value)};
}

std::optional<AccountCredential> email(const char* value)
{
    return AccountCredential {AccountCredentialKind::Email, QString::fromUtf8(value)};
}

class ParseAccountCredential : public testing::TestWithParam<CredentialCase>
{
};

TEST_P(ParseAccountCredential, KeepsWhatTheServiceIsSent)
{
    const auto result = parseAccountCredential(GetParam().typed);
    // Fatal on purpose: when the two disagree, the test ends here and the block below never
    // dereferences an empty expectation.
    ASSERT_EQ(result.has_value(), GetParam().parsed.has_value());
    if (result) {
        EXPECT_EQ(rawValue(result->kind), rawValue(GetParam().parsed->kind));
        EXPECT_EQ(result->value, GetParam().parsed->value);
    }
}

// The inner braces fill the NamedCase base with the case name. The rows fix these limits: a number
// has 6 to 20 digits, and a plus sign counts only in front, so "1+3800138000" is refused.
// Separators, Latin letters and words such as 电话 are dropped, which makes "电话：(010) 6552.8899"
// into 01065528899. Digits of other scripts and Han numerals refuse the whole input, since
// dropping them would yield a different number. Text with an @ is never retried as a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAccountCredential,
    testing::Values(
        CredentialCase {{"empty"}, u""_s, std::nullopt},
        CredentialCase {{"blank"}, u" \n\t "_s, std::nullopt},
        CredentialCase {{"address_lowered_and_trimmed"},
                        u"  Li.Wei@Example.COM \n"_s,
                        email("li.wei@example.com")},
        CredentialCase {{"address_without_dot_after_at"}, u"user@example"_s, std::nullopt},
        CredentialCase {{"address_with_space_inside"}, u"li wei@example.com"_s, std::nullopt},
        CredentialCase {
            {"address_with_ideographic_space"}, u"li\u3000wei@example.com"_s, std::nullopt},
        CredentialCase {{"text_ending_with_at"}, u"13800138000@"_s, std::nullopt},
        CredentialCase {{"digits_around_at_are_no_number"}, u"138001@38000"_s, std::nullopt},
        CredentialCase {{"two_ats"}, u"a@b@c.com"_s, std::nullopt},
        CredentialCase {
            {"number_with_plus_spaces_hyphens"}, u"+86 138-0013-8000"_s, phone("+8613800138000")},
        CredentialCase {
            {"number_after_word_and_colon"}, u"电话：(010) 6552.8899"_s, phone("01065528899")},
        CredentialCase {{"latin_letters_dropped"}, u"tel 138 0013 8000"_s, phone("13800138000")},
        CredentialCase {{"six_digits"}, u"123456"_s, phone("123456")},
        CredentialCase {{"five_digits"}, u"12345"_s, std::nullopt},
        CredentialCase {
            {"twenty_digits"}, u"12345678901234567890"_s, phone("12345678901234567890")},
        CredentialCase {{"twenty_one_digits"}, u"123456789012345678901"_s, std::nullopt},
        CredentialCase {{"plus_after_first_digit"}, u"1+3800138000"_s, std::nullopt},
        CredentialCase {{"full_width_digits"}, u"１３８００１３８０００"_s, std::nullopt},
        CredentialCase {{"one_full_width_digit"}, u"1380013800０"_s, std::nullopt},
        CredentialCase {{"han_numeral_inside"}, u"138一2345678"_s, std::nullopt},
        CredentialCase {{"han_numeral_wan"}, u"13800138000万"_s, std::nullopt},
        CredentialCase {{"arabic_indic_digit"}, u"1380013800\u0663"_s, std::nullopt}),
    CaseName());

// ---- error texts ----------------------------------------------------------------------------

struct MappingCase : NamedCase
{
    QString serviceText;
    QString shown;
};

class MapAccountErrorMessage : public testing::TestWithParam<MappingCase>
{
};

TEST_P(MapAccountErrorMessage, FirstMatchingRuleWins)
{
    // The function under test takes an exception_ptr, so the service text is wrapped the way a
    // caught failure would be.
    const auto error = std::make_exception_ptr(AccountAPIError::server(GetParam().serviceText));
    EXPECT_EQ(mapAccountErrorMessage(error, u"发送失败，请稍后重试"_s), GetParam().shown);
    // The overlay's text is the service's, unchanged.
    EXPECT_EQ(accountErrorOwnText(error), GetParam().serviceText);
}

// "余额不足 GB:0011" fits two rules, the blocked number and the empty balance, and must get the text
// of the first. Matching is by substring and case-sensitive, so "gb:0011" passes through
// unchanged, as does other text that no rule knows.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapAccountErrorMessage,
    testing::Values(
        MappingCase {{"minute_limit_inside_sentence"},
                     u"触发分钟级流控Permits:1，请稍后"_s,
                     u"发送过于频繁，请60秒后再试"_s},
        MappingCase {{"too_frequent"}, u"验证码发送过于频繁"_s, u"发送过于频繁，请60秒后再试"_s},
        MappingCase {{"day_limit"}, u"触发天级流控"_s, u"今日发送次数已达上限"_s},
        MappingCase {{"day_limit_plain"}, u"今日发送次数已达上限"_s, u"今日发送次数已达上限"_s},
        MappingCase {
            {"blacklist"}, u"号码在黑名单中"_s, u"当前手机号暂不可发送验证码，请更换手机号"_s},
        MappingCase {{"earlier_rule_wins"},
                     u"余额不足 GB:0011"_s,
                     u"当前手机号暂不可发送验证码，请更换手机号"_s},
        MappingCase {{"lower_case_code_matches_nothing"}, u"gb:0011"_s, u"gb:0011"_s},
        MappingCase {{"balance"}, u"短信余额不足"_s, u"短信服务余额不足，请稍后再试"_s},
        MappingCase {{"not_configured"}, u"短信服务未配置"_s, u"短信服务配置异常，请联系管理员"_s},
        MappingCase {{"http_401_unchanged"}, u"HTTP 401"_s, u"HTTP 401"_s},
        MappingCase {{"other_text_unchanged"}, u"验证码错误"_s, u"验证码错误"_s}),
    CaseName());

TEST(MapAccountErrorMessage, AnErrorWithoutTextGetsTheFallback)
{
    // Three ways to have no text: our own error with just a code, a foreign exception, and no
    // exception at all.
    const std::exception_ptr errors[] = {
        std::make_exception_ptr(Error(u"AccountAPI"_s, 1)),
        std::make_exception_ptr(std::runtime_error("not ours")),
        nullptr,
    };
    for (const auto& error : errors) {
        EXPECT_EQ(mapAccountErrorMessage(error, u"发送失败，请稍后重试"_s),
                  u"发送失败，请稍后重试"_s);
        EXPECT_TRUE(accountErrorOwnText(error).isEmpty());
    }
    // A transport failure brings its own text, so the fallback "x" must not appear.
    EXPECT_EQ(mapAccountErrorMessage(std::make_exception_ptr(AccountAPIError::transport()), u"x"_s),
              u"网络异常，请稍后重试"_s);
}

} // namespace
