#pragma once

#include "records/VoiceAssetItem.h"

#include <QString>

#include <optional>

// The texts a history row shows for a dictation that did not end with typed text. Pure functions.
namespace velliper::historytext {

// The trimmed source, or the dictation's stored source when blank.
QString normalizedSource(const QString& source);

// "<n>秒 · " for a positive length (rounded half away from zero, at least 1), else "".
QString durationPrefix(std::optional<double> seconds);

// The prefix and the cancellation text of the mode ("本次语音已取消" for an unknown mode).
QString canceledText(const QString& mode, const QString& prefix);

// A non-blank display text, prefixed with the duration unless it already carries one (or any
// " · "); otherwise the status's own text with the prefix.
QString failureText(const QString& mode, std::optional<double> audioSeconds,
                    const std::optional<QString>& displayText, VoiceAssetStatus status);

// The text of an asset's row: stale cancellation texts and sign-in or no-speech notes are
// replaced by the short failure texts; anything else is the asset's display text unchanged.
QString displayText(const VoiceAssetItem& asset);

} // namespace velliper::historytext
