// A dictation's records along each of its paths, and a program that dies between any two of the
// paths' writes: the next start shows the dictation in exactly one row, and keeps its recording
// unless a succeeded row holds its text.
#include "dictation/DictationRecords.h"

#include "records/TranscriptionHistoryStore.h"
#include "records/VoiceAssetStore.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using Status = TranscriptionHistoryItem::Status;

const QString kSession = u"5B0D7C2A-1E3F-4A5B-8C9D-0E1F2A3B4C5D"_s;

enum class Path {
    Delivered, // typed (or offered for copying) at the dictation's end
    FailedThenRetried, // recognition failed; a retry delivered the text
    Failed, // recognition failed, the recording offered for a retry
    CancelledThenPreserved, // Esc while processing; the result arrived after it
    HistoryNotWritten, // delivered while the history could not be written
};

struct RecordsCase : test::NamedCase
{
    Path path;
    std::optional<int> diesAfterWrites; // none: the run ends normally
    bool succeededRow; // what the next start shows: a succeeded row, else a retryable one
    const char16_t* retryableText = u"3秒 · 转写失败请重试";
};

// The program dying: thrown by the write hook, it ends the step where it is.
struct Death
{
};

// One run of the program over the case's folders.
struct ProgramRun
{
    explicit ProgramRun(std::optional<int> diesAfterWrites = std::nullopt)
        : assets(std::make_shared<VoiceAssetStore>(test::currentHome() + u"/assets"_s))
        , recordings(std::make_shared<VoiceRecoveryStore>(test::currentHome() + u"/recovery"_s))
        , history(std::make_unique<TranscriptionHistoryStore>(
              TranscriptionHistoryStore::Configuration {assets, [] { return u"user-1"_s; }}))
        , records({history.get(), recordings, [this, diesAfterWrites](const char* write) {
                       writes.append(QString::fromLatin1(write));
                       if (diesAfterWrites && writes.size() >= *diesAfterWrites)
                           throw Death();
                   }})
    { }

    std::shared_ptr<VoiceAssetStore> assets;
    std::shared_ptr<VoiceRecoveryStore> recordings;
    std::unique_ptr<TranscriptionHistoryStore> history;
    QStringList writes;
    DictationRecords records;
};

// The records' part of each path, as the controller and the history page make it.
QCoro::Task<> follow(Path path, DictationRecords records, VoiceRecoveryItem kept)
{
    const DictationRecords::Delivered text {u"说好的文本"_s,
                                            u"说好的文本"_s,
                                            u"说好的文本"_s,
                                            VoiceOutputMode::WrittenCleanup,
                                            VoiceAssetStatus::Succeeded,
                                            kept.audioSeconds};
    try {
        if (path == Path::Failed || path == Path::FailedThenRetried) {
            auto failing = records.keepForRetry(kept.id, {u"转写失败请重试"_s});
            co_await std::move(failing);
        }
        if (path == Path::FailedThenRetried) {
            auto marking = records.markRetrying(kept);
            co_await std::move(marking);
        }
        if (path == Path::CancelledThenPreserved) {
            auto cancelling = records.keepSessionForRetry(kept.sessionID,
                                                          {.status = VoiceAssetStatus::Canceled});
            co_await std::move(cancelling);
            VoiceProcessingResult late {text.rawText, text.outputText};
            late.recoveryID = kept.id;
            auto preserving
                = records.preserveAfterCancellation(late, VoiceOutputMode::WrittenCleanup, 0);
            co_await std::move(preserving);
        } else if (path != Path::Failed) {
            auto delivering = records.deliver(text, kept.id);
            co_await std::move(delivering);
        }
    } catch (const Death&) { }
}

class DictationRecordsPaths : public ::testing::TestWithParam<RecordsCase>
{
protected:
    QString assetsFolder() const { return test::currentHome() + u"/assets"_s; }

    // The next start: fresh stores over the same folders, and the earlier run's recordings
    // settled.
    std::unique_ptr<ProgramRun> startAgain()
    {
        auto run = std::make_unique<ProgramRun>();
        auto settling = run->records.settleRecordingsOfAnEarlierRun(ReferenceDate::now());
        QCoro::waitFor(settling);
        return run;
    }
};

TEST_P(DictationRecordsPaths, TheNextStartShowsOneRowAndKeepsWhatNoSucceededRowHolds)
{
    const RecordsCase& c = GetParam();
    VoiceRecoveryItem kept;
    {
        ProgramRun run(c.diesAfterWrites);
        // The pipeline keeps every recording before recognition.
        const auto saved = run.recordings->save(QByteArray(3 * 32000, '\1'), kSession,
                                                VoiceOutputMode::WrittenCleanup, QString());
        ASSERT_TRUE(saved);
        kept = *saved;
        if (c.path == Path::HistoryNotWritten) {
            // The history's folder is not writable: a file stands where it goes.
            QFile blocker(assetsFolder());
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        if (c.diesAfterWrites != 0)
            QCoro::waitFor(follow(c.path, run.records, kept));
        run.history->waitForBackgroundWrites();
        if (!c.diesAfterWrites && c.path == Path::HistoryNotWritten) {
            EXPECT_TRUE(run.history->items().isEmpty());
            EXPECT_TRUE(run.recordings->item(kept.id)) << "the text exists nowhere else";
        }
    }
    ASSERT_TRUE(!QFileInfo(assetsFolder()).isFile() || QFile::remove(assetsFolder()));

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const auto run = startAgain();
        const QList<TranscriptionHistoryItem> rows = run->history->items();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].status, c.succeededRow ? Status::Succeeded : Status::Retryable);
        EXPECT_EQ(rows[0].text,
                  c.succeededRow ? u"说好的文本"_s : QString::fromUtf16(c.retryableText));
        EXPECT_EQ(rows[0].recoveryID,
                  c.succeededRow ? std::nullopt : std::optional<QString>(kept.id));
        EXPECT_EQ(run->recordings->item(kept.id).has_value(), !c.succeededRow)
            << "a recording goes only with a succeeded row that holds its text";
        const auto asset = run->assets->item(rows[0].id);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->captureSessionID, kept.id) << "the row names its recording";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DictationRecordsPaths,
    ::testing::Values(
        // Delivered: row, recording deleted.
        RecordsCase {{"Delivered"}, Path::Delivered, std::nullopt, true},
        RecordsCase {{"DeliveredDiesBeforeItsRow"}, Path::Delivered, 0, false},
        RecordsCase {{"DeliveredDiesAfterItsRow"}, Path::Delivered, 1, true},
        // Failed: retryable row; retrying; succeeded row, recording deleted.
        RecordsCase {{"RetriedSuccessfully"}, Path::FailedThenRetried, std::nullopt, true},
        RecordsCase {{"RetriedDiesBeforeTheFailuresRow"}, Path::FailedThenRetried, 0, false},
        RecordsCase {{"RetriedDiesAfterTheFailuresRow"}, Path::FailedThenRetried, 1, false},
        RecordsCase {{"RetriedDiesWhileRetrying"}, Path::FailedThenRetried, 2, false},
        RecordsCase {{"RetriedDiesAfterTheSucceededRow"}, Path::FailedThenRetried, 3, true},
        // Failed: retryable row.
        RecordsCase {{"Failed"}, Path::Failed, std::nullopt, false},
        RecordsCase {{"FailedDiesBeforeItsRow"}, Path::Failed, 0, false},
        // Cancelled: retryable row; the late result's row, recording deleted.
        RecordsCase {{"CancelledThenPreserved"}, Path::CancelledThenPreserved, std::nullopt, true},
        RecordsCase {{"CancelledDiesBeforeItsRow"}, Path::CancelledThenPreserved, 0, false},
        RecordsCase {{"CancelledDiesAfterItsRow"},
                     Path::CancelledThenPreserved,
                     1,
                     false,
                     u"3秒 · 本次整理已取消"},
        RecordsCase {{"PreservedDiesAfterItsRow"}, Path::CancelledThenPreserved, 2, true},
        // The row could not be written: the recording stays and is offered at the next start.
        RecordsCase {{"HistoryNotWritten"}, Path::HistoryNotWritten, std::nullopt, false}),
    test::CaseName());

} // namespace
} // namespace velliper
