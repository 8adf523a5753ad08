#include "records/RecordSettingKeys.h"

#include "platform/UserDefaults.h"

#include <array>

namespace velliper {

namespace {

UserDefaults& settings()
{
    return UserDefaults::standard();
}

SettingKey<double> doubleKey(const QString& name)
{
    return {name, 0.0, [name] { return settings().doubleValue(name); },
            [name](const double& value) { settings().set(name, value); }};
}

SettingKey<qint64> integerKey(const QString& name)
{
    return {name, 0, [name] { return settings().integer(name); },
            [name](const qint64& value) { settings().set(name, value); }};
}

SettingKey<std::optional<QString>> stringKey(const QString& name)
{
    return {name, std::nullopt, [name] { return settings().string(name); },
            [name](const std::optional<QString>& value) {
                if (value)
                    settings().set(name, *value);
                else
                    settings().removeObject(name);
            }};
}

template<typename Value>
using ModeKeys = std::array<SettingKey<Value>, 4>;

template<typename Value, typename Make>
ModeKeys<Value> modeKeys(const char* suffix, Make make)
{
    ModeKeys<Value> keys;
    for (const VoiceOutputMode mode : allCases<VoiceOutputMode>())
        keys[size_t(mode)] = make(QStringLiteral("stats.mode.") + rawValue(mode) + u'.'
                                  + QString::fromLatin1(suffix));
    return keys;
}

} // namespace

const SettingKey<std::optional<QByteArray>>& HistorySettingKeys::itemsMirror()
{
    static const SettingKey<std::optional<QByteArray>> key = [] {
        const QString name = QStringLiteral("mac.transcriptionHistory.items.v1");
        return SettingKey<std::optional<QByteArray>> {
            name, std::nullopt, [name] { return settings().data(name); },
            [name](const std::optional<QByteArray>& value) {
                if (value)
                    settings().set(name, *value);
                else
                    settings().removeObject(name);
            }};
    }();
    return key;
}

const SettingKey<bool>& HistorySettingKeys::migratedToVoiceAssets()
{
    static const SettingKey<bool> key = [] {
        const QString name = QStringLiteral("mac.transcriptionHistory.migratedToVoiceAssets.v1");
        return SettingKey<bool> {name, false, [name] { return settings().boolValue(name); },
                                 [name](const bool& value) { settings().set(name, value); }};
    }();
    return key;
}

#define VELLIPER_STATS_KEY(function, type, make, name)                                             \
    const SettingKey<type>& UsageStatisticsKeys::function()                                        \
    {                                                                                              \
        static const SettingKey<type> key = make(QStringLiteral(name));                            \
        return key;                                                                                \
    }

VELLIPER_STATS_KEY(totalDictationSeconds, double, doubleKey, "stats.totalDictationSeconds")
VELLIPER_STATS_KEY(totalDictationWords, qint64, integerKey, "stats.totalDictationWords")
VELLIPER_STATS_KEY(currentMonthIdentifier, std::optional<QString>, stringKey,
                   "stats.currentMonthIdentifier")
VELLIPER_STATS_KEY(currentMonthDictationSeconds, double, doubleKey,
                   "stats.currentMonthDictationSeconds")
VELLIPER_STATS_KEY(currentMonthSubscriptionSeconds, double, doubleKey,
                   "stats.currentMonthSubscriptionSeconds")
VELLIPER_STATS_KEY(monthlyPlanIncludedSeconds, double, doubleKey,
                   "stats.monthlyPlanIncludedSeconds")
VELLIPER_STATS_KEY(addOnRemainingSeconds, double, doubleKey, "stats.addOnRemainingSeconds")
VELLIPER_STATS_KEY(dailyDay, std::optional<QString>, stringKey, "stats.daily.day")
VELLIPER_STATS_KEY(dailyDictationSeconds, double, doubleKey, "stats.dailyDictationSeconds")
VELLIPER_STATS_KEY(dailyDictationWords, qint64, integerKey, "stats.dailyDictationWords")
VELLIPER_STATS_KEY(dailyOutputCharacters, qint64, integerKey, "stats.dailyOutputCharacters")

#undef VELLIPER_STATS_KEY

const SettingKey<qint64>& UsageStatisticsKeys::modeCount(VoiceOutputMode mode)
{
    static const auto keys = modeKeys<qint64>("count", integerKey);
    return keys[size_t(mode)];
}

const SettingKey<double>& UsageStatisticsKeys::modeSeconds(VoiceOutputMode mode)
{
    static const auto keys = modeKeys<double>("seconds", doubleKey);
    return keys[size_t(mode)];
}

} // namespace velliper
