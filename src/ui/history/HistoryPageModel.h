#pragma once

#include "dictation/DictationRecords.h"
#include "dictation/VoicePipeline.h"
#include "records/TranscriptionHistoryItem.h"

#include <QObject>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

class DispatchWorkItem;
class TranscriptionHistoryStore;
class VoiceRecoveryStore;
class PanelScheduler;

// What the history page uses. Empty members fall back to the running application's services.
struct HistoryPageServices
{
    TranscriptionHistoryStore* history = nullptr; // the shared store when null
    std::shared_ptr<VoiceRecoveryStore> recoveryStore; // the shared store when empty
    // A fresh pipeline for one retry; a StreamingVoicePipeline with its defaults when empty.
    std::function<std::shared_ptr<VoicePipeline>()> makePipeline;
    // The dictionary page's words, handed to a retry (read off the main thread); none when empty.
    std::function<QCoro::Task<DictionaryEntries>()> dictionaryEntries;
    // Puts a text on the clipboard; the application's clipboard when empty.
    std::function<void(const QString&)> copyText;
    std::shared_ptr<PanelScheduler> scheduler; // Qt timers on the main thread when empty
    std::optional<QTimeZone> timeZone; // of the row times; the system's when unset
};

// The history page: the newest transcriptions of the history store, each row copying its text
// or, for a failure whose recording is kept, running recognition and text processing again on
// that recording through a pipeline of its own. One retry at a time, from the tap (the recording
// is looked up first: a tap on a recording that is gone ends the retry without a trace); its
// outcome goes to the records as a dictation's does (DictationRecords). The "已复制" badge of the
// last copy shows for 1.3 s.
//
// Main thread only; the stores and the dictionary are read and written off it. The store and the
// services must outlive it; a retry that is running when it goes still writes its outcome to the
// stores. Nothing throws.
class HistoryPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString copiedItemID READ copiedItemID NOTIFY copiedItemIDChanged)
    Q_PROPERTY(QString retryingItemID READ retryingItemID NOTIFY retryingItemIDChanged)

public:
    static constexpr std::chrono::milliseconds kCopiedBadgeDuration {1300};

    explicit HistoryPageModel(HistoryPageServices services, QObject* parent = nullptr);
    ~HistoryPageModel() override;

    // One entry per history item: "id", "text", "dateText", "retryable", "retrying".
    QVariantList rows() const;
    // Empty while no badge or no retry shows.
    QString copiedItemID() const { return m_copiedItemID.value_or(QString()); }
    QString retryingItemID() const { return m_retryingItemID.value_or(QString()); }

    // The row's button: a retry for a retryable row, else a copy of its text.
    Q_INVOKABLE void activate(const QString& itemID);
    void copyHistoryText(const TranscriptionHistoryItem& item);
    void retryHistoryItem(const TranscriptionHistoryItem& item);

Q_SIGNALS:
    void rowsChanged();
    void copiedItemIDChanged();
    void retryingItemIDChanged();
    // A retry ended and its outcome is in the history (for tests and logs).
    void retryFinished(bool succeeded);

private:
    QCoro::Task<> runRetry(QString recoveryID);
    void setCopiedItemID(std::optional<QString> id);
    void setRetryingItemID(std::optional<QString> id);

    HistoryPageServices m_services;
    TranscriptionHistoryStore* m_history = nullptr;
    DictationRecords m_records;
    std::optional<QString> m_copiedItemID;
    std::optional<QString> m_retryingItemID;
    std::shared_ptr<DispatchWorkItem> m_copiedBadgeTimer;
};

} // namespace velliper
