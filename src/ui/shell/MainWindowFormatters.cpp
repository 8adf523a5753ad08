/*
 * Turns raw values into display texts and telemetry attributes. The functions share no changing
 * state and can be called in any order. The failure text comes from an ordered word table, and the
 * attribute map is filled while an exception is visited, then extended from the one it wraps.
 */
#include "ui/shell/MainWindowFormatters.h"

#include "foundation/Error.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace velliper::mainwindow {

using namespace Qt::StringLiterals;

QString formattedDuration(double totalSeconds)
{
    qint64 seconds = 0;
    if (std::isfinite(totalSeconds) && totalSeconds > 0) {
        // Casting a double outside the target's range is undefined, and 2^63 is the first double
        // above the qint64 maximum, so the bound is tested before the cast.
        seconds = totalSeconds >= 0x1p63 ? std::numeric_limits<qint64>::max()
                                         : static_cast<qint64>(totalSeconds);
    }
    // For 5430.9 the seconds are 5430, so the minutes are (5430 % 3600) / 60 = 30 and the text is
    // "1h 30m".
    const qint64 minutes = (seconds % 3600) / 60;
    if (seconds < 3600)
        return u"%1m"_s.arg(minutes);
    return u"%1h %2m"_s.arg(seconds / 3600).arg(minutes);
}

QString historyDateText(const QDateTime& date, const QTimeZone& timeZone)
{
    return QLocale(u"zh_CN"_s).toString(date.toTimeZone(timeZone), u"MM月dd日 HH:mm"_s);
}

QString historyFailureDisplayText(const std::optional<QString>& note)
{
    struct Rule
    {
        std::initializer_list<const char16_t*> words;
        const char16_t* text;
    };
    // Order matters: a note holding both 登录 and 处理 matches the login rule and never reaches the
    // last one.
    static const Rule rules[] = {
        {{u"时长不足", u"额度不足"}, u"可用时长不足 · 录音已保留"},
        {{u"登录", u"认证", u"鉴权"}, u"登录异常请重试"},
        {{u"未识别"}, u"未识别到内容"},
        {{u"处理"}, u"处理失败请重试"},
    };
    const QString text = note.value_or(QString());
    for (const Rule& rule : rules) {
        for (const char16_t* word : rule.words) {
            if (text.contains(QString::fromUtf16(word)))
                return QString::fromUtf16(rule.text);
        }
    }
    return u"转写失败请重试"_s;
}

QMap<QString, QString> accountDiagnosticErrorAttributes(std::exception_ptr error)
{
    return visitException(error, [&](const std::exception& e) {
        QMap<QString, QString> attributes;
        attributes.insert(u"error"_s, describeDiagnosticError(e));
        const QString domain = errorDomain(e);
        const qint64 code = errorCode(e);
        attributes.insert(u"error_domain"_s, storedErrorDomain(e));
        attributes.insert(u"error_code"_s, QString::number(code));
        if (domain == QStringView(kURLErrorDomain))
            attributes.insert(u"url_error_code"_s, QString::number(code));
        // The pointer form of dynamic_cast yields null for other exception types, so they get no
        // underlying keys; only one level of wrapping is followed.
        if (const auto* ours = dynamic_cast<const Error*>(&e); ours && ours->underlying()) {
            visitException(ours->underlying(), [&](const std::exception& underlying) {
                attributes.insert(u"underlying_error_domain"_s, storedErrorDomain(underlying));
                attributes.insert(u"underlying_error_code"_s,
                                  QString::number(errorCode(underlying)));
            });
        }
        return attributes;
    });
}

} // namespace velliper::mainwindow
