/*
 * Hands out the typed setting keys of the transcription history and the usage figures as
 * references to function-local statics, so repeated calls return the same object. Keys with a
 * fixed name are compile-time constants over string literals. The per-mode names are put together
 * at run time, so their text is kept in static storage for as long as the keys view it.
 */
#include "records/RecordSettingKeys.h"

#include <array>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// The default is a value-initialised Value: 0 for double and qint64, false for bool, an empty
// optional for the rest.
template<typename Value>
constexpr SettingKey<Value> standardKey(QStringView name)
{
    return {.name = name, .defaultValue = Value {}, .suite = SettingsSuite::Standard};
}

// The names of the per-mode keys, built once and kept for the views of their keys.
template<typename Value>
std::array<SettingKey<Value>, 4> modeKeys(const char* suffix)
{
    // There is one array per Value type, not per suffix: a second suffix with the same type would
    // overwrite the text that the first keys view. Here qint64 goes with "count" and double with
    // "seconds".
    static std::array<QString, 4> names;
    std::array<SettingKey<Value>, 4> keys;
    for (const VoiceOutputMode mode : allCases<VoiceOutputMode>()) {
        // The enum value is the index, here and in the lookups by mode, so modes must be numbered
        // within 0 to 3.
        const size_t i = size_t(mode);
        names[i] = u"stats.mode."_s + rawValue(mode) + u'.' + QString::fromLatin1(suffix);
        keys[i] = standardKey<Value>(names[i]);
    }
    return keys;
}

} // namespace

const SettingKey<std::optional<QByteArray>>& HistorySettingKeys::itemsMirror()
{
    static constexpr auto key
        = standardKey<std::optional<QByteArray>>(u"mac.transcriptionHistory.items.v1");
    return key;
}

const SettingKey<bool>& HistorySettingKeys::migratedToVoiceAssets()
{
    static constexpr auto key
        = standardKey<bool>(u"mac.transcriptionHistory.migratedToVoiceAssets.v1");
    return key;
}

const SettingKey<std::optional<QByteArray>>& HistorySettingKeys::unreadableLegacyItems()
{
    static constexpr auto key
        = standardKey<std::optional<QByteArray>>(u"mac.transcriptionHistory.items.v1.bad");
    return key;
}

// The u prefix pasted onto the literal gives a UTF-16 string that a constexpr key can view.
#define VELLIPER_STATS_KEY(function, type, name)                                                   \
    const SettingKey<type>& UsageStatisticsKeys::function()                                        \
    {                                                                                              \
        static constexpr auto key = standardKey<type>(u##name);                                    \
        return key;                                                                                \
    }

VELLIPER_STATS_KEY(totalDictationSeconds, double, "stats.totalDictationSeconds")
VELLIPER_STATS_KEY(totalDictationWords, qint64, "stats.totalDictationWords")
VELLIPER_STATS_KEY(currentMonthIdentifier, std::optional<QString>, "stats.currentMonthIdentifier")
VELLIPER_STATS_KEY(currentMonthDictationSeconds, double, "stats.currentMonthDictationSeconds")
VELLIPER_STATS_KEY(currentMonthSubscriptionSeconds, double, "stats.currentMonthSubscriptionSeconds")
VELLIPER_STATS_KEY(addOnRemainingSeconds, double, "stats.addOnRemainingSeconds")
VELLIPER_STATS_KEY(addOnTotalSeconds, double, "stats.addOnTotalSeconds")
VELLIPER_STATS_KEY(dailyDay, std::optional<QString>, "stats.daily.day")
VELLIPER_STATS_KEY(dailyDictationSeconds, double, "stats.dailyDictationSeconds")
VELLIPER_STATS_KEY(dailyDictationWords, qint64, "stats.dailyDictationWords")
VELLIPER_STATS_KEY(dailyOutputCharacters, qint64, "stats.dailyOutputCharacters")

#undef VELLIPER_STATS_KEY

const SettingKey<double>& UsageStatisticsKeys::monthlyPlanIncludedSeconds()
{
    // Written out because standardKey would make the default 0; 28800 seconds are 8 hours.
    static constexpr SettingKey<double> key {.name = u"stats.monthlyPlanIncludedSeconds",
                                             .defaultValue = kDefaultMonthlyPlanIncludedSeconds,
                                             .suite = SettingsSuite::Standard};
    return key;
}

const SettingKey<qint64>& UsageStatisticsKeys::modeCount(VoiceOutputMode mode)
{
    static const auto keys = modeKeys<qint64>("count");
    return keys[size_t(mode)];
}

const SettingKey<double>& UsageStatisticsKeys::modeSeconds(VoiceOutputMode mode)
{
    static const auto keys = modeKeys<double>("seconds");
    return keys[size_t(mode)];
}

} // namespace velliper
