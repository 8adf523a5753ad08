#pragma once

#include "core/VoiceOutputMode.h"
#include "core/settings/SettingKey.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velliper {

// Typed keys of the standard settings written by the transcription history; any thread.
class HistorySettingKeys
{
public:
    // "mac.transcriptionHistory.items.v1": the JSON mirror of the history list (data).
    static const SettingKey<std::optional<QByteArray>>& itemsMirror();
    // "mac.transcriptionHistory.migratedToVoiceAssets.v1": the old list was copied once.
    static const SettingKey<bool>& migratedToVoiceAssets();

    HistorySettingKeys() = delete;
};

// Typed keys of the running usage figures ("stats.*") in the standard settings, shared by the
// writer and the statistics page. Missing numbers read 0, a missing identifier reads nothing.
class UsageStatisticsKeys
{
public:
    static constexpr double kDefaultMonthlyPlanIncludedSeconds = 28800;

    static const SettingKey<double>& totalDictationSeconds();
    static const SettingKey<qint64>& totalDictationWords();
    static const SettingKey<std::optional<QString>>& currentMonthIdentifier();
    static const SettingKey<double>& currentMonthDictationSeconds();
    static const SettingKey<double>& currentMonthSubscriptionSeconds();
    // The stored allowance as it is (0 or less, or missing, means the default to the writer).
    static const SettingKey<double>& monthlyPlanIncludedSeconds();
    static const SettingKey<double>& addOnRemainingSeconds();
    static const SettingKey<qint64>& modeCount(VoiceOutputMode mode);
    static const SettingKey<double>& modeSeconds(VoiceOutputMode mode);
    static const SettingKey<std::optional<QString>>& dailyDay();
    static const SettingKey<double>& dailyDictationSeconds();
    static const SettingKey<qint64>& dailyDictationWords();
    static const SettingKey<qint64>& dailyOutputCharacters();

    UsageStatisticsKeys() = delete;
};

} // namespace velliper
