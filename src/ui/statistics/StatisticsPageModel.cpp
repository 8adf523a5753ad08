/*
 * Gathers settings, account, voice asset and dictionary inputs into one snapshot of figures and
 * turns it into display values. The constructor fills in missing sources, subscribes to settings
 * changes and then makes the first refresh, in that order. Each refresh reads everything again,
 * replaces the stored figures and emits a single signal; the const getters then format from the
 * members without touching the sources. The bar width functions are static and work only from
 * their arguments.
 */
#include "ui/statistics/StatisticsPageModel.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "core/VoiceOutputMode.h"
#include "foundation/Clock.h"
#include "platform/UserDefaults.h"
#include "records/RecordSettingKeys.h"
#include "records/VoiceAssetStore.h"
#include "ui/shell/MainWindowFormatters.h"

namespace velliper {

using namespace Qt::StringLiterals;

namespace {

struct ModeRow
{
    VoiceOutputMode mode;
    const char16_t* name;
};

// The table order is the order of the rows modeRows returns; a mode left out of it would get no
// row.
constexpr ModeRow kModeRows[] = {
    {VoiceOutputMode::OralTranscript, u"直说"},
    {VoiceOutputMode::WrittenCleanup, u"整理"},
    {VoiceOutputMode::Translation, u"翻译"},
    {VoiceOutputMode::AIWriting, u"写作"},
};

} // namespace

StatisticsPageModel::StatisticsPageModel(StatisticsPageServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // These defaults must be in place before the first refresh, which uses the members without
    // checks. The profile and word count sources get no default here and are tested on each
    // refresh instead.
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    if (!m_services.standardDefaults)
        m_services.standardDefaults = &UserDefaults::standard();
    if (!m_services.currentUserID)
        m_services.currentUserID
            = [] { return AppGroupAccountSessionProvider::shared()->currentUserID(); };
    if (!m_services.voiceAssets)
        m_services.voiceAssets = [] { return VoiceAssetStore::shared()->all(false); };
    // The model is the context object, so the connection ends with it and the lambda cannot run on
    // a destroyed model.
    connect(m_services.standardDefaults, &UserDefaults::changed, this,
            [this](const QStringList& keys) {
                for (const QString& key : keys) {
                    // One matching key is enough: refresh reads everything, so the return avoids
                    // repeating it for other stats keys of the same change.
                    if (key.startsWith(u"stats."_s)) {
                        refresh();
                        return;
                    }
                }
            });
    refresh();
}

StatisticsPageModel::~StatisticsPageModel() = default;

StoredUsageValues StatisticsPageModel::readStoredValues() const
{
    using Keys = UsageStatisticsKeys;
    const UserDefaults& d = *m_services.standardDefaults;
    StoredUsageValues stored;
    stored.totalDictationSeconds = Keys::totalDictationSeconds().value(d);
    stored.dailyDictationSeconds = Keys::dailyDictationSeconds().value(d);
    stored.statsDay = Keys::dailyDay().value(d);
    stored.totalDictationWords = Keys::totalDictationWords().value(d);
    stored.usageMonth = Keys::currentMonthIdentifier().value(d);
    stored.currentMonthSubscriptionSeconds = Keys::currentMonthSubscriptionSeconds().value(d);
    stored.monthlyPlanIncludedSeconds = Keys::monthlyPlanIncludedSeconds().value(d);
    stored.addOnRemainingSeconds = Keys::addOnRemainingSeconds().value(d);
    stored.addOnTotalSeconds = Keys::addOnTotalSeconds().value(d);
    // Keyed by the raw mode string, the same key that usageStatistics and modeRows look up.
    for (const VoiceOutputMode mode : allCases<VoiceOutputMode>())
        stored.modeSeconds.insert(rawValue(mode), Keys::modeSeconds(mode).value(d));
    return stored;
}

void StatisticsPageModel::refresh()
{
    const StoredUsageValues stored = readStoredValues();
    const std::optional<AccountProfile> profile
        = m_services.accountProfile ? m_services.accountProfile() : std::nullopt;
    // One instant and one zone serve both calculations, so their day and month tests cannot fall
    // on different sides of midnight within a refresh.
    const QDateTime now = m_services.clock->now();
    const QTimeZone zone = m_services.timeZone.value_or(QTimeZone::systemTimeZone());
    m_statistics = usageStatistics(m_services.currentUserID(), m_services.voiceAssets(), stored,
                                   profile, now, zone);
    m_quota = quotaFigures(profile, stored, now, zone);
    m_words = stored.totalDictationWords;
    m_dictionaryWords = m_services.dictionaryWordCount ? m_services.dictionaryWordCount() : 0;
    // Emitted after the last member is set, so a slot that reads the getters sees the figures of
    // one refresh.
    Q_EMIT figuresChanged();
}

QVariantList StatisticsPageModel::overviewTiles() const
{
    const auto tile = [](const char16_t* icon, const char16_t* title, const QString& value) {
        return QVariantMap {{u"icon"_s, QString::fromUtf16(icon)},
                            {u"title"_s, QString::fromUtf16(title)},
                            {u"value"_s, value}};
    };
    // The total uses the other formatter, which drops fractions and keeps zero minutes: 3600
    // seconds read "1h 0m" there but "1h" in the tile for today.
    return {tile(u"timer", u"总听写时长", mainwindow::formattedDuration(m_statistics.totalSeconds)),
            tile(u"calendar", u"今日听写时长", formatDuration(m_statistics.todaySeconds)),
            tile(u"text.word.spacing", u"听写字数", QString::number(m_words)),
            tile(u"book.closed", u"词典数量", QString::number(m_dictionaryWords))};
}

QVariantList StatisticsPageModel::modeRows() const
{
    QVariantList rows;
    for (const ModeRow& row : kModeRows) {
        const double seconds = m_statistics.modeSeconds.value(rawValue(row.mode), 0.0);
        rows.append(QVariantMap {{u"name"_s, QString::fromUtf16(row.name)},
                                 {u"seconds"_s, seconds},
                                 {u"duration"_s, formatDuration(seconds)}});
    }
    return rows;
}

QString StatisticsPageModel::usageLine() const
{
    return formatDuration(m_quota.usedSeconds) + u" / "_s + formatDuration(m_quota.totalSeconds);
}

QString StatisticsPageModel::percentText() const
{
    return monthlyUsagePercentText(m_quota.totalSeconds, m_quota.usedSeconds);
}

QString StatisticsPageModel::includedLegend() const
{
    return u"订阅额度 "_s + formatDuration(m_quota.includedSeconds);
}

QString StatisticsPageModel::addOnLegend() const
{
    return u"加油包 "_s + formatDuration(m_quota.addOnSeconds);
}

double StatisticsPageModel::modeBarWidth(double width, double seconds, double totalSeconds)
{
    // The namespace is needed: inside the class the plain name finds this member, which would call
    // itself.
    return velliper::modeBarWidth(width, seconds, totalSeconds);
}

QVariantMap StatisticsPageModel::usageBarWidths(double width, double totalSeconds,
                                                double usedSeconds, double includedSeconds)
{
    // The add-on figure stays 0, as the width calculation does not read it.
    const UsageBarWidths widths
        = velliper::usageBarWidths(width,
                                   QuotaFigures {.totalSeconds = totalSeconds,
                                                 .usedSeconds = usedSeconds,
                                                 .includedSeconds = includedSeconds});
    return {{u"used"_s, widths.used}, {u"included"_s, widths.included}, {u"extra"_s, widths.extra}};
}

} // namespace velliper
