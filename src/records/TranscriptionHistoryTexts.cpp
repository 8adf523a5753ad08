#include "records/TranscriptionHistoryTexts.h"

#include "core/VoiceOutputMode.h"
#include "records/MacTranscriptionHistoryItem.h"

#include <cmath>

namespace velliper::historytext {

namespace {

const QString kSeparator = QStringLiteral(" · ");

QString modeCanceledText(const QString& mode)
{
    const auto known = fromRawValue<VoiceOutputMode>(mode);
    if (!known)
        return QStringLiteral("本次语音已取消");
    switch (*known) {
    case VoiceOutputMode::OralTranscript:
        return QStringLiteral("本次直说已取消");
    case VoiceOutputMode::WrittenCleanup:
        return QStringLiteral("本次整理已取消");
    case VoiceOutputMode::Translation:
        return QStringLiteral("本次翻译已取消");
    case VoiceOutputMode::AIWriting:
        return QStringLiteral("本次写作已取消");
    }
    return QStringLiteral("本次语音已取消");
}

} // namespace

QString normalizedSource(const QString& source)
{
    const QString trimmed = source.trimmed();
    return trimmed.isEmpty() ? QString::fromUtf16(MacTranscriptionHistoryItem::kDefaultSource)
                             : trimmed;
}

QString durationPrefix(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0))
        return {};
    const double rounded = std::round(*seconds); // halves away from zero
    const double whole = rounded < 2 ? 1 : rounded;
    return QString::number(qint64(std::min(whole, 9.0e18))) + QStringLiteral("秒") + kSeparator;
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
            if (trimmed.startsWith(prefix) || trimmed.contains(kSeparator))
                return trimmed;
            return prefix + trimmed;
        }
    }
    switch (status) {
    case VoiceAssetStatus::AiFailed:
        return prefix + QStringLiteral("处理失败请重试");
    case VoiceAssetStatus::InsertFailed:
        return prefix + QStringLiteral("文本生成未插入");
    case VoiceAssetStatus::Canceled:
        return canceledText(mode, prefix);
    case VoiceAssetStatus::Captured:
    case VoiceAssetStatus::AsrFailed:
    case VoiceAssetStatus::Succeeded:
        break;
    }
    return prefix + QStringLiteral("转写失败请重试");
}

QString displayText(const VoiceAssetItem& asset)
{
    const QString trimmed = asset.displayText.trimmed();
    const auto failure = [&](std::optional<QString> text) {
        return failureText(asset.mode, asset.audioSeconds, text, asset.assetStatus);
    };
    if (asset.assetStatus != VoiceAssetStatus::Canceled && trimmed.contains(QStringLiteral("本次"))
        && trimmed.contains(QStringLiteral("已取消")))
        return failure(std::nullopt);
    if (trimmed.contains(QStringLiteral("账号认证"))
        || trimmed.contains(QStringLiteral("登录已失效")))
        return failure(QStringLiteral("登录异常请重试"));
    if (trimmed.contains(QStringLiteral("未识别到语音内容")))
        return failure(QStringLiteral("未识别到内容"));
    return asset.displayText;
}

} // namespace velliper::historytext
