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
    // "mac.transcriptionHistory.items.v1.bad": an old list that could not be read whole, kept
    // as it was before the mirror replaces it.
    static const SettingKey<std::optional<QByteArray>>& unreadableLegacyItems();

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
    // The stored allowance; missing reads as the default. The writer also takes 0 or less for
    // the default, while the statistics page shows a stored 0 as it is (a profile without quota).
    static const SettingKey<double>& monthlyPlanIncludedSeconds();
    static const SettingKey<double>& addOnRemainingSeconds();
    // The extra quota bought in all, as the account profile last said; written with the two above.
    static const SettingKey<double>& addOnTotalSeconds();
    static const SettingKey<qint64>& modeCount(VoiceOutputMode mode);
    static const SettingKey<double>& modeSeconds(VoiceOutputMode mode);
    static const SettingKey<std::optional<QString>>& dailyDay();
    static const SettingKey<double>& dailyDictationSeconds();
    static const SettingKey<qint64>& dailyDictationWords();
    static const SettingKey<qint64>& dailyOutputCharacters();

    UsageStatisticsKeys() = delete;
};

} // namespace velliper
