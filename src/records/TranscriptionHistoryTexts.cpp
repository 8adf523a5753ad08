/*
 * Builds the short Chinese texts of history rows for dictations that were canceled, failed or were
 * not inserted. displayText matches the stored text against known phrases and sends stale or
 * lengthy ones through failureText, which puts the length from durationPrefix before either the
 * given text or the wording of the status. The functions keep no state, so the same asset gives
 * the same row text.
 */
#include "records/TranscriptionHistoryTexts.h"

#include "core/VoiceOutputMode.h"
#include "records/StoredWords.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper::historytext {

namespace {

const QString kSeparator = u" · "_s;

QString modeCanceledText(const QString& mode)
{
    const auto known = fromRawValue<VoiceOutputMode>(mode);
    if (!known)
        return u"本次语音已取消"_s;
    switch (*known) {
    case VoiceOutputMode::OralTranscript:
        return u"本次直说已取消"_s;
    case VoiceOutputMode::WrittenCleanup:
        return u"本次整理已取消"_s;
    case VoiceOutputMode::Translation:
        return u"本次翻译已取消"_s;
    case VoiceOutputMode::AIWriting:
        return u"本次写作已取消"_s;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return u"本次语音已取消"_s;
}

} // namespace

QString normalizedSource(const QString& source)
{
    const QString trimmed = source.trimmed();
    return trimmed.isEmpty() ? QString::fromUtf16(kStoredDictationSource) : trimmed;
}

QString durationPrefix(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0))
        return {};
    const double rounded = std::round(*seconds); // halves away from zero
    // 0.3 rounds to 0 and still shows "1秒 · "; 2.5 gives "3秒 · ". The cap of 9.0e18 keeps the cast
    // below within the range of qint64.
    const double whole = rounded < 2 ? 1 : rounded;
    return QString::number(qint64(std::min(whole, 9.0e18))) + u"秒"_s + kSeparator;
}

QString canceledText(const QString& mode, const QString& prefix)
{
    return prefix + modeCanceledText(mode);
}

QString failureText(const QString& mode, std::optional<double> audioSeconds,
                    const std::optional<QString>& displayText, VoiceAssetStatus status)
{
    const QString prefix = durationPrefix(audioSeconds);
    if (displayText) {
        const QString trimmed = displayText->trimmed();
        if (!trimmed.isEmpty()) {
            // Any separator counts as an existing prefix, so "3秒 · x" stays as it is even when the
            // length now rounds to 4. An empty prefix also ends here, with the same result as
            // joining.
            if (trimmed.startsWith(prefix) || trimmed.contains(kSeparator))
                return trimmed;
            return prefix + trimmed;
        }
    }
    switch (status) {
    case VoiceAssetStatus::AiFailed:
        return prefix + u"处理失败请重试"_s;
    case VoiceAssetStatus::InsertFailed:
        return prefix + u"文本生成未插入"_s;
    case VoiceAssetStatus::Canceled:
        return canceledText(mode, prefix);
    case VoiceAssetStatus::Captured:
    case VoiceAssetStatus::AsrFailed:
    case VoiceAssetStatus::Succeeded:
        break;
    }
    return prefix + u"转写失败请重试"_s;
}

QString displayText(const VoiceAssetItem& asset)
{
    const QString trimmed = asset.displayText.trimmed();
    const auto failure = [&](std::optional<QString> text) {
        return failureText(asset.mode, asset.audioSeconds, text, asset.assetStatus);
    };
    // A cancellation text on an asset whose status is no longer Canceled is dropped, and passing
    // no text makes failureText choose by status.
    if (asset.assetStatus != VoiceAssetStatus::Canceled && trimmed.contains(u"本次"_s)
        && trimmed.contains(u"已取消"_s))
        return failure(std::nullopt);
    if (trimmed.contains(u"账号认证"_s) || trimmed.contains(u"登录已失效"_s))
        return failure(u"登录异常请重试"_s);
    if (trimmed.contains(u"未识别到语音内容"_s))
        return failure(u"未识别到内容"_s);
    return asset.displayText;
}

} // namespace velliper::historytext
