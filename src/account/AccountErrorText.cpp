/*
 * Chooses what to show for a failed account call: the exception is unpacked to its message, which
 * then runs through an ordered substring table.
 */
#include "account/AccountErrorText.h"

#include "foundation/Error.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

struct ErrorTextRule
{
    QStringView contains;
    QStringView shown;
};

constexpr ErrorTextRule kRules[] = {
    {u"分钟级流控", u"发送过于频繁，请60秒后再试"},
    {u"发送过于频繁", u"发送过于频繁，请60秒后再试"},
    {u"天级流控", u"今日发送次数已达上限"},
    {u"今日发送次数已达上限", u"今日发送次数已达上限"},
    {u"黑名单", u"当前手机号暂不可发送验证码，请更换手机号"},
    {u"GB:0011", u"当前手机号暂不可发送验证码，请更换手机号"},
    {u"余额不足", u"短信服务余额不足，请稍后再试"},
    {u"短信服务未配置", u"短信服务配置异常，请联系管理员"},
};

} // namespace

QString accountErrorOwnText(std::exception_ptr error)
{
    // std::rethrow_exception must not be given a null pointer, so null is answered first.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error& ours) {
        return ours.message();
    } catch (...) {
        return {};
    }
}

QString mapAccountErrorMessage(std::exception_ptr error, const QString& fallback)
{
    const QString text = accountErrorOwnText(error);
    for (const ErrorTextRule& rule : kRules) {
        if (text.contains(rule.contains))
            return rule.shown.toString();
    }
    // No rule has empty words, so an empty text passes the whole table unmatched and ends as the
    // fallback.
    return text.isEmpty() ? fallback : text;
}

} // namespace velliper
