#pragma once

#include "account/AccountProfile.h"
#include "records/VoiceAssetItem.h"
#include "ui/statistics/UsageFigures.h"

#include <QObject>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace velliper {

class Clock;
class UserDefaults;

// What the statistics page reads. Empty members fall back to the running application's sources.
struct StatisticsPageServices
{
    // The signed-in user's id; the shared account session when empty.
    std::function<std::optional<QString>()> currentUserID;
    // The voice assets that are not deleted; the shared voice asset store when empty.
    std::function<QList<VoiceAssetItem>()> voiceAssets;
    // The profile the main window holds; none when empty.
    std::function<std::optional<AccountProfile>()> accountProfile;
    // The number of words the dictionary page lists; 0 when empty.
    std::function<qsizetype()> dictionaryWordCount;
    UserDefaults* standardDefaults = nullptr; // the standard suite when null
    const Clock* clock = nullptr; // the system clock when null
    std::optional<QTimeZone> timeZone; // the system's, read at each refresh, when unset
};

// The statistics page: the overview tiles, the time per output mode and this month's usage
// against the quota. It keeps nothing but the figures of its last refresh, which it makes on
// creation, on refresh() and whenever a running total of the standard settings changes (a
// dictation ended, a profile wrote the quota).
//
// Main thread only. The services must outlive it. Nothing throws.
class StatisticsPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QVariantList overviewTiles READ overviewTiles NOTIFY figuresChanged)
    Q_PROPERTY(QVariantList modeRows READ modeRows NOTIFY figuresChanged)
    Q_PROPERTY(double totalModeSeconds READ totalModeSeconds NOTIFY figuresChanged)
    Q_PROPERTY(QString usageLine READ usageLine NOTIFY figuresChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY figuresChanged)
    Q_PROPERTY(QString includedLegend READ includedLegend NOTIFY figuresChanged)
    Q_PROPERTY(QString addOnLegend READ addOnLegend NOTIFY figuresChanged)
    Q_PROPERTY(bool showsAddOn READ showsAddOn NOTIFY figuresChanged)
    Q_PROPERTY(double quotaTotalSeconds READ quotaTotalSeconds NOTIFY figuresChanged)
    Q_PROPERTY(double usedSeconds READ usedSeconds NOTIFY figuresChanged)
    Q_PROPERTY(double includedSeconds READ includedSeconds NOTIFY figuresChanged)

public:
    explicit StatisticsPageModel(StatisticsPageServices services, QObject* parent = nullptr);
    ~StatisticsPageModel() override;

    // Reads every source again.
    Q_INVOKABLE void refresh();

    const VoiceUsageStatistics& statistics() const { return m_statistics; }
    const QuotaFigures& quota() const { return m_quota; }
    QVariantList overviewTiles() const;
    QVariantList modeRows() const;
    double totalModeSeconds() const { return m_statistics.totalModeSeconds(); }
    QString usageLine() const;
    QString percentText() const;
    QString includedLegend() const;
    QString addOnLegend() const;
    bool showsAddOn() const { return m_quota.addOnSeconds > 0; }
    double quotaTotalSeconds() const { return m_quota.totalSeconds; }
    double usedSeconds() const { return m_quota.usedSeconds; }
    double includedSeconds() const { return m_quota.includedSeconds; }

    // Bar widths for the views; the figures are passed in so that bindings follow them.
    Q_INVOKABLE static double modeBarWidth(double width, double seconds, double totalSeconds);
    // "used", "included" and "extra".
    Q_INVOKABLE static QVariantMap usageBarWidths(double width, double totalSeconds,
                                                  double usedSeconds, double includedSeconds);

Q_SIGNALS:
    void figuresChanged();

private:
    StoredUsageValues readStoredValues() const;

    StatisticsPageServices m_services;
    VoiceUsageStatistics m_statistics;
    QuotaFigures m_quota;
    qint64 m_words = 0;
    qsizetype m_dictionaryWords = 0;
};

} // namespace velliper
