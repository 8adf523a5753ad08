/*
 * Fixed inputs for the statistics tests: a time zone, a moment, builders for assets and profiles,
 * and the sources of a page model. A test fills the fields of StatisticsSources, and make() wires
 * them into a StatisticsPageModel through callbacks. Stored totals come from the standard
 * UserDefaults instead.
 */
#pragma once

#include "account/AccountProfile.h"
#include "platform/UserDefaults.h"
#include "records/VoiceAssetItem.h"
#include "support/ManualClock.h"
#include "ui/statistics/StatisticsPageModel.h"

#include <QDateTime>
#include <QTimeZone>

namespace velliper::test {

inline const QTimeZone kBeijing(8 * 3600);
// 2026-03-05 14:00 in Beijing.
inline const QDateTime kNow(QDate(2026, 3, 5), QTime(6, 0), Qt::UTC);

// With the defaults, a finished recording that counts for today.
inline VoiceAssetItem asset(const QString& account, const QString& mode, double seconds,
                            VoiceAssetStatus status = VoiceAssetStatus::Succeeded,
                            const QDateTime& at = kNow)
{
    VoiceAssetItem item;
    item.accountID = account;
    item.mode = mode;
    item.audioSeconds = seconds;
    item.assetStatus = status;
    item.generatedAt = ReferenceDate::fromDateTime(at);
    return item;
}

// The optional arguments keep "absent" apart from zero; usage figures are left for the test to
// set.
inline AccountProfile profile(qint64 monthly, qint64 bonus, std::optional<qint64> bonusTotal,
                              qint64 consumed, std::optional<qint64> consumedBonus = std::nullopt)
{
    AccountProfile p;
    p.userID = QStringLiteral("u1");
    p.monthlyQuotaSeconds = monthly;
    p.bonusQuotaSeconds = bonus;
    p.bonusQuotaTotalSeconds = bonusTotal;
    p.consumedQuotaSeconds = consumed;
    p.consumedBonusQuotaSeconds = consumedBonus;
    return p;
}

// The page's sources as fields a test sets before make() or refresh().
struct StatisticsSources
{
    // The callbacks capture this and read the fields when called, so later changes are seen. The
    // model must therefore not outlive this object.
    std::unique_ptr<StatisticsPageModel> make()
    {
        StatisticsPageServices services;
        services.currentUserID = [this] { return user; };
        services.voiceAssets = [this] { return assets; };
        services.accountProfile = [this] { return accountProfile; };
        services.dictionaryWordCount = [this] { return words; };
        services.standardDefaults = &UserDefaults::standard();
        services.clock = &clock;
        services.timeZone = kBeijing;
        return std::make_unique<StatisticsPageModel>(std::move(services));
    }

    std::optional<QString> user;
    QList<VoiceAssetItem> assets;
    std::optional<AccountProfile> accountProfile;
    qsizetype words = 0;
    ManualClock clock;
};

} // namespace velliper::test
