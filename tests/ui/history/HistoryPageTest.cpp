/*
 * Works the button of the history page's rows. On a finished row it copies the text and shows a
 * badge for a while, and on a failed one it sends the kept recording through recognition and text
 * processing again. The answers of both services are prepared in advance, and the badge's time is
 * moved on by hand through a scheduler. A retry that gets under way ends with retryFinished, and
 * the tests then compare the row, the voice asset and the recovery store, which have to agree.
 */
#include "HistoryTestSupport.h"
#include "support/EventLoopWatchdog.h"
#include "support/HeldFolder.h"
#include "support/NamedCases.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class HistoryPage : public ::testing::Test, public test::HistoryFixture
{
protected:
    // Row 0 is the newest, so what a test adds last comes first.
    const TranscriptionHistoryItem& row(int i) const { return history->items().at(i); }

    // Taps the row's button and waits for the retry it starts.
    bool retryAndWait(HistoryPageModel& model, const QString& itemID)
    {
        // The spy has to be there before the tap, or a signal sent early would be missed.
        QSignalSpy finished(&model, &HistoryPageModel::retryFinished);
        model.activate(itemID);
        EXPECT_TRUE(finished.wait(20000));
        // Success is exactly one signal whose first argument is true. The count is tested first,
        // so nothing is read from an empty list.
        return finished.count() == 1 && finished.at(0).at(0).toBool();
    }
};

TEST_F(HistoryPage, ACopyShowsTheBadgeForItsOwnTimeAndALaterCopyMovesIt)
{
    history->writer().upsertSucceeded(u"第一条"_s, {}, {}, u"oralTranscript"_s, u"mac_voice"_s,
                                      std::nullopt, {}, VoiceAssetStatus::Succeeded, 3);
    history->writer().upsertSucceeded(u"第二条"_s, {}, {}, u"oralTranscript"_s, u"mac_voice"_s,
                                      std::nullopt, {}, VoiceAssetStatus::Succeeded, 3);
    const auto model = makeModel();
    const QString a = row(1).id;
    const QString b = row(0).id;

    model->activate(a);
    EXPECT_EQ(copied, QStringList {u"第一条"_s});
    EXPECT_EQ(model->copiedItemID(), a);
    scheduler->advance(1000ms);
    EXPECT_EQ(model->copiedItemID(), a);

    // The first badge has 300 ms left at this point. The 500 ms that follow go past its end, so a
    // timer still running for it would clear the second badge. 500 + 799 ms is one short of 1,300,
    // and the last step completes it.
    model->activate(b);
    EXPECT_EQ(model->copiedItemID(), b) << "the badge moves at once";
    scheduler->advance(500ms);
    EXPECT_EQ(model->copiedItemID(), b) << "the first copy's timer was cancelled";
    scheduler->advance(799ms);
    EXPECT_EQ(model->copiedItemID(), b);
    scheduler->advance(1ms);
    EXPECT_EQ(model->copiedItemID(), QString()) << "1.3 s after the second copy";
    EXPECT_EQ(copied, (QStringList {u"第一条"_s, u"第二条"_s}));
    // Copying needs no recognition, so no pipeline may be made for it.
    EXPECT_EQ(pipelinesMade, 0);
}

TEST_F(HistoryPage, ASuccessfulRetryReplacesTheFailureAndKeepsTheLengthForTheStatistics)
{
    const VoiceRecoveryItem kept = keepFailedDictation(2.0);
    // Slow enough to see the row being retried.
    answer("POST", "api/asr", 200, u"重试识别的文本"_s, 1000);
    answer("POST", "api/process-text", 200, u"整理后的重试文本"_s);
    const auto model = makeModel();
    ASSERT_TRUE(row(0).isRetryable());
    const QString id = row(0).id;

    QSignalSpy finished(model.get(), &HistoryPageModel::retryFinished);
    model->activate(id);
    // The id is set within the tap itself, while the row's status follows later and has to be
    // waited for.
    EXPECT_EQ(model->retryingItemID(), id);
    EXPECT_TRUE(test::waitUntil(
        [&] { return row(0).status == TranscriptionHistoryItem::Status::Retrying; }));
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());

    EXPECT_EQ(model->retryingItemID(), QString());
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(row(0).id, id) << "the same transcription, updated";
    EXPECT_EQ(row(0).text, u"整理后的重试文本"_s);
    EXPECT_EQ(row(0).rawText, u"重试识别的文本"_s);
    EXPECT_FALSE(row(0).isRetryable());
    // The recording is deleted after a success, but its length lives on in the asset: the 2.0
    // seconds it was kept with are checked there.
    EXPECT_FALSE(recovery->item(kept.id)) << "the kept recording is gone";
    const auto asset = assets->item(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->assetStatus, VoiceAssetStatus::Succeeded);
    EXPECT_EQ(asset->audioSeconds, 2.0);
    EXPECT_EQ(account.sent("POST", u"/api/asr"_s).size(), 1);
    EXPECT_EQ(pipelinesMade, 1);

    // Now an ordinary row: the button copies.
    model->activate(id);
    EXPECT_EQ(copied, QStringList {u"整理后的重试文本"_s});
}

TEST_F(HistoryPage, ARetryWritesItsOutcomeWhileThePageKeepsRunning)
{
    const VoiceRecoveryItem kept = keepFailedDictation(1.0);
    answer("POST", "api/asr", 200, u"重试识别的文本"_s);
    // The 300 ms of delay leave time to take hold of the folder after the request is sent and
    // before the text comes back.
    answer("POST", "api/process-text", 200, u"整理后的重试文本"_s, 300);
    const auto model = makeModel();
    const QString id = row(0).id;
    QSignalSpy finished(model.get(), &HistoryPageModel::retryFinished);
    model->activate(id);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !account.sent("POST", u"/api/process-text"_s).isEmpty(); }, 20000));

    // While another writer holds the recordings, the outcome waits for it off the main thread;
    // the row shows the text meanwhile.
    {
        // The two steps in this block take at most 1,500 + 500 ms, less than the 3,000 ms given
        // here.
        const test::HeldFolder busy(recovery->directory(), std::chrono::milliseconds(3000));
        // Started once the folder is held, so the time needed for that is not counted as a gap.
        test::EventLoopWatchdog watchdog;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                // Reads the rows the page is given and not the store behind them, as this is about
                // what the user sees.
                const auto rows = model->rows();
                return rows.value(0).toMap().value(u"text"_s) == u"整理后的重试文本"_s;
            },
            1500));
        test::spinEventLoop(500);
        EXPECT_LT(watchdog.longestGap().count(), 500) << "the main thread waited for the disk";
        EXPECT_EQ(finished.size(), 0) << "the recording is not deleted yet";
    }
    // The signal may already have come when the block ended. wait() looks out for a new one and
    // would then time out, so a count of one is accepted as well.
    ASSERT_TRUE(finished.wait(10000) || finished.size() == 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(recovery->item(kept.id));
    EXPECT_EQ(model->retryingItemID(), QString());
}

// One way for a retry to fail: the status and text that recognition answers, the length of the
// recording, and the row text expected afterwards.
struct FailureCase : test::NamedCase
{
    int asrStatus;
    const char16_t* recognised;
    double seconds;
    const char16_t* rowText;
};

class HistoryRetryFailure : public HistoryPage, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(HistoryRetryFailure, KeepsTheRecordingAndShowsWhy)
{
    const FailureCase& c = GetParam();
    const VoiceRecoveryItem kept = keepFailedDictation(c.seconds);
    answer("POST", "api/asr", c.asrStatus, QString::fromUtf16(c.recognised));
    // Blank too, so this answer could not turn a failed recognition into a text.
    answer("POST", "api/process-text", 200, u"   "_s);
    const auto model = makeModel();
    const QString id = row(0).id;

    EXPECT_FALSE(retryAndWait(*model, id));
    EXPECT_EQ(row(0).text, QString::fromUtf16(c.rowText));
    EXPECT_TRUE(row(0).isRetryable());
    // The status has to come back from retrying, or the row could not be tried once more.
    EXPECT_EQ(row(0).status, TranscriptionHistoryItem::Status::Retryable);
    EXPECT_TRUE(recovery->item(kept.id)) << "the recording stays for another try";
    EXPECT_EQ(assets->item(id)->assetStatus, VoiceAssetStatus::AsrFailed);
    EXPECT_EQ(model->retryingItemID(), QString());
}

// The length is shown in whole seconds: 12.4 becomes "12秒". A good status with nothing but white
// space counts as a failure just like a 500. A 402 gets a message of its own, which says that the
// recording is kept and leaves the length out.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryRetryFailure,
    ::testing::Values(
        FailureCase {{"BlankRecognition"}, 200, u" \n", 12.4, u"12秒 · 转写失败请重试"},
        FailureCase {{"ServerError"}, 500, u"", 3.0, u"3秒 · 转写失败请重试"},
        FailureCase {{"QuotaUsedUp"}, 402, u"", 3.0, u"可用时长不足 · 录音已保留"}),
    test::CaseName());

TEST_F(HistoryPage, OneRetryAtATimeAndNothingForADroppedRecording)
{
    const VoiceRecoveryItem first = keepFailedDictation(1.0);
    const VoiceRecoveryItem second = keepFailedDictation(1.0);
    answer("POST", "api/asr", 200, u"文本"_s);
    answer("POST", "api/process-text", 200, u"文本"_s);
    const auto model = makeModel();
    const QString secondID = row(0).id;
    const QString firstID = row(1).id;

    QSignalSpy finished(model.get(), &HistoryPageModel::retryFinished);
    model->activate(secondID);
    // Comes while the first retry is running. It is dropped and not queued: one pipeline is made
    // in all, and the other recording stays where it is.
    model->activate(firstID);
    EXPECT_EQ(model->retryingItemID(), secondID);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(pipelinesMade, 1) << "a tap during a retry does nothing";
    EXPECT_TRUE(recovery->item(first.id));

    // The recording of the other row has left the recovery store: its tap ends at the look-up.
    ASSERT_TRUE(recovery->deleteItem(first.id));
    // A copy of all the rows, so the comparison after the tap covers every field and the order,
    // not just the tapped row.
    const auto before = history->items();
    model->activate(firstID);
    EXPECT_TRUE(test::waitUntil([&] { return model->retryingItemID().isEmpty(); }));
    EXPECT_EQ(history->items(), before);
    EXPECT_EQ(pipelinesMade, 1);
    // This is still the signal of the first retry. A tap that ends at the look-up sends none, so a
    // caller cannot count on one for every tap.
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(HistoryPage, ARetryWithAnEmptyRecoveryIDDoesNothing)
{
    keepFailedDictation(1.0, u"转写失败请重试"_s);
    // Changes a copy and leaves the row in the history as it is. The copy goes straight to
    // retryHistoryItem(), because activate() takes an id and would find the unchanged row.
    auto item = row(0);
    item.recoveryID = QString();
    const auto model = makeModel();
    EXPECT_FALSE(item.isRetryable());
    // An empty id refers to no recording, so the call has to end before it makes a pipeline or
    // marks a row as retrying.
    model->retryHistoryItem(item);
    EXPECT_EQ(pipelinesMade, 0);
    EXPECT_EQ(model->retryingItemID(), QString());
}

} // namespace
} // namespace velliper
