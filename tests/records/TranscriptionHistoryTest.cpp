/*
 * Checks the dictation history: the wording of its entries, the writes that turn voice assets into
 * a list, recordings left by an earlier run, and the one-time copy of an older JSON list. The
 * fixture shares one asset store and one counting sync trigger between the histories a test makes,
 * so a second makeStore() plays the next launch. A write goes through the writer into the assets;
 * the list, the mirror key and the sync request follow, and the tests compare these with each
 * other. Old lists must be in the mirror key before makeStore(), because the constructor does the
 * copy.
 */
#include "RecordsTestSupport.h"
#include "dictionary/AccountDataSyncTrigger.h"
#include "foundation/Uuid.h"
#include "platform/UserDefaults.h"
#include "records/RecordSettingKeys.h"
#include "records/TranscriptionHistoryStore.h"
#include "records/TranscriptionHistoryTexts.h"
#include "support/NamedCases.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace velliper;
using Status = TranscriptionHistoryItem::Status;

namespace {

// Data sync as the history sees it: counts the passes asked for.
class CountingSyncTrigger final : public AccountDataSyncTrigger
{
public:
    // Keeps the reason instead of raising a number, so a test can check both how often and why a
    // pass was asked for.
    void syncAll(const QString& reason) override { reasons.append(reason); }
    QStringList reasons;
};

class HistoryTest : public ::testing::Test
{
protected:
    // The members below are initialized before this body runs, so trigger already exists here.
    // Each test puts its own trigger in the shared place and counts from zero.
    HistoryTest() { AccountDataSyncTrigger::setShared(trigger); }

    // Some tests swap this for a new store on the same folder, so that nothing held in memory by
    // the old object carries over and only the files count.
    std::shared_ptr<VoiceAssetStore> assets
        = std::make_shared<VoiceAssetStore>(test::caseFolder(QStringLiteral("VoiceAssets")));
    std::shared_ptr<CountingSyncTrigger> trigger = std::make_shared<CountingSyncTrigger>();
    // The history asks for this through a callback, so a test can change it after makeStore().
    // Without a value, new assets get an empty accountID.
    std::optional<QString> userID = QStringLiteral("user-7");

    // The callback captures the fixture, so the history must not outlive it. The asset store is
    // the one assets points to at the time of the call; replacing assets later needs a new history
    // as well.
    std::unique_ptr<TranscriptionHistoryStore> makeStore()
    {
        return std::make_unique<TranscriptionHistoryStore>(
            TranscriptionHistoryStore::Configuration {assets, [this] { return userID; }});
    }

    // Absent and undecodable data both come back as an empty list. Tests that must tell these
    // apart, or must see that nothing was rewritten, compare the raw bytes of the key instead.
    static QList<TranscriptionHistoryItem> mirror()
    {
        const auto data = HistorySettingKeys::itemsMirror().value();
        return data ? TranscriptionHistoryItem::listFromJson(*data).value_or(
                   QList<TranscriptionHistoryItem> {})
                    : QList<TranscriptionHistoryItem> {};
    }
};

// Sets the fields the display text cases vary and leaves the others at their defaults. The default
// mode is the one whose cancellation reads 本次整理已取消, which two of the cases use.
VoiceAssetItem assetWith(const QString& displayText, VoiceAssetStatus status,
                         std::optional<double> seconds,
                         const QString& mode = QStringLiteral("writtenCleanup"))
{
    VoiceAssetItem item;
    item.displayText = displayText;
    item.assetStatus = status;
    item.audioSeconds = seconds;
    item.mode = mode;
    return item;
}

} // namespace

// ---- texts ------------------------------------------------------------------------------------

struct FailureTextCase
{
    // Also becomes part of the gtest name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    QString mode;
    // Nothing, zero and NaN have the same effect: the text carries no length prefix.
    std::optional<double> seconds;
    // Nothing or blank text means the wording is made from the status and, for a cancellation, the
    // mode. Other text is trimmed and used as the wording.
    std::optional<QString> displayText;
    VoiceAssetStatus status;
    QString expected;
};

class FailureTextTest : public ::testing::TestWithParam<FailureTextCase>
{
};

TEST_P(FailureTextTest, Text)
{
    const auto& c = GetParam();
    EXPECT_EQ(historytext::failureText(c.mode, c.seconds, c.displayText, c.status), c.expected)
        << c.name;
}

// The mode as assets store it. The kept recording test also relies on VoiceOutputMode::Translation
// being written as this string.
const QString kTranslation = QStringLiteral("translation");

// Halves round away from zero: 1.5 gives 2 and 2.5 gives 3, where rounding to even would give 2. A
// positive length shows at least one second, so 0.3 gives 1. Captured and Succeeded fall back to
// the transcription wording, and an unknown mode to 语音. Display text that already has the " · "
// separator gets no second prefix: " 3秒 · 网络超时 " with a length of 8 is only trimmed and keeps its
// 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTextTest,
    ::testing::Values(
        FailureTextCase {"asr_4_6", kTranslation, 4.6, std::nullopt, VoiceAssetStatus::AsrFailed,
                         QStringLiteral("5秒 · 转写失败请重试")},
        FailureTextCase {"asr_0_3", kTranslation, 0.3, std::nullopt, VoiceAssetStatus::AsrFailed,
                         QStringLiteral("1秒 · 转写失败请重试")},
        FailureTextCase {"asr_1_5_rounds_up", kTranslation, 1.5, std::nullopt,
                         VoiceAssetStatus::Captured, QStringLiteral("2秒 · 转写失败请重试")},
        FailureTextCase {"asr_2_5_rounds_away", kTranslation, 2.5, std::nullopt,
                         VoiceAssetStatus::Succeeded, QStringLiteral("3秒 · 转写失败请重试")},
        FailureTextCase {"no_length", kTranslation, std::nullopt, std::nullopt,
                         VoiceAssetStatus::AsrFailed, QStringLiteral("转写失败请重试")},
        FailureTextCase {"zero_length", kTranslation, 0.0, std::nullopt,
                         VoiceAssetStatus::AsrFailed, QStringLiteral("转写失败请重试")},
        FailureTextCase {"nan_length", kTranslation, double(NAN), std::nullopt,
                         VoiceAssetStatus::AsrFailed, QStringLiteral("转写失败请重试")},
        FailureTextCase {"ai_failed", kTranslation, 3.0, std::nullopt, VoiceAssetStatus::AiFailed,
                         QStringLiteral("3秒 · 处理失败请重试")},
        FailureTextCase {"insert_failed", kTranslation, 3.0, QStringLiteral("  "),
                         VoiceAssetStatus::InsertFailed, QStringLiteral("3秒 · 文本生成未插入")},
        FailureTextCase {"canceled_translation", kTranslation, 12.0, std::nullopt,
                         VoiceAssetStatus::Canceled, QStringLiteral("12秒 · 本次翻译已取消")},
        FailureTextCase {"canceled_oral", QStringLiteral("oralTranscript"), 12.0, std::nullopt,
                         VoiceAssetStatus::Canceled, QStringLiteral("12秒 · 本次直说已取消")},
        FailureTextCase {"canceled_cleanup", QStringLiteral("writtenCleanup"), std::nullopt,
                         std::nullopt, VoiceAssetStatus::Canceled,
                         QStringLiteral("本次整理已取消")},
        FailureTextCase {"canceled_writing", QStringLiteral("aiWriting"), 1.0, std::nullopt,
                         VoiceAssetStatus::Canceled, QStringLiteral("1秒 · 本次写作已取消")},
        FailureTextCase {"canceled_unknown_mode", QStringLiteral("dictation"), 12.0, std::nullopt,
                         VoiceAssetStatus::Canceled, QStringLiteral("12秒 · 本次语音已取消")},
        FailureTextCase {"display_gets_prefix", kTranslation, 8.0, QStringLiteral(" 网络超时 "),
                         VoiceAssetStatus::AsrFailed, QStringLiteral("8秒 · 网络超时")},
        FailureTextCase {"display_with_separator_kept", kTranslation, 8.0,
                         QStringLiteral(" 3秒 · 网络超时 "), VoiceAssetStatus::AsrFailed,
                         QStringLiteral("3秒 · 网络超时")},
        FailureTextCase {"display_with_own_prefix_kept", kTranslation, 8.0,
                         QStringLiteral("8秒 · 已有"), VoiceAssetStatus::AsrFailed,
                         QStringLiteral("8秒 · 已有")},
        FailureTextCase {"display_without_length", kTranslation, std::nullopt,
                         QStringLiteral("网络超时"), VoiceAssetStatus::AsrFailed,
                         QStringLiteral("网络超时")}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisplayTextCase
{
    const char* name;
    // The whole asset and not just its text, since the status and the length also decide what is
    // shown.
    VoiceAssetItem asset;
    QString expected;
};

class DisplayTextTest : public ::testing::TestWithParam<DisplayTextCase>
{
};

TEST_P(DisplayTextTest, Text)
{
    EXPECT_EQ(historytext::displayText(GetParam().asset), GetParam().expected) << GetParam().name;
}

// Only certain stored texts are rewritten. A cancellation text stays when the status is Canceled,
// but under Succeeded it is stale and gives way to the failure text. Both sign-in messages become
// one wording, prefixed when a length is known: 6 gives "6秒 · ", no length gives the bare text.
// Ordinary text passes through with its outer spaces, unlike in failureText(), which trims.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayTextTest,
    ::testing::Values(
        DisplayTextCase {
            "stale_cancellation",
            assetWith(QStringLiteral("3秒 · 本次整理已取消"), VoiceAssetStatus::Succeeded, 3),
            QStringLiteral("3秒 · 转写失败请重试")},
        DisplayTextCase {
            "own_cancellation",
            assetWith(QStringLiteral("3秒 · 本次整理已取消"), VoiceAssetStatus::Canceled, 3),
            QStringLiteral("3秒 · 本次整理已取消")},
        DisplayTextCase {"sign_in_expired",
                         assetWith(QStringLiteral("登录已失效，请重新登录"),
                                   VoiceAssetStatus::AsrFailed, std::nullopt),
                         QStringLiteral("登录异常请重试")},
        DisplayTextCase {"account_check",
                         assetWith(QStringLiteral("账号认证失败"), VoiceAssetStatus::AsrFailed, 6),
                         QStringLiteral("6秒 · 登录异常请重试")},
        DisplayTextCase {
            "no_speech",
            assetWith(QStringLiteral("未识别到语音内容"), VoiceAssetStatus::AsrFailed, 2),
            QStringLiteral("2秒 · 未识别到内容")},
        DisplayTextCase {"ordinary_text_untrimmed",
                         assetWith(QStringLiteral(" 你好 "), VoiceAssetStatus::Succeeded, 2),
                         QStringLiteral(" 你好 ")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the store ----------------------------------------------------------------------------------

TEST_F(HistoryTest, RetryableDictationShowsItsFailureText)
{
    auto history = makeStore();
    // Connected before the write, because the spy records only signals sent after it is made.
    QSignalSpy changed(history.get(), &TranscriptionHistoryStore::itemsChanged);
    // The optional argument before the status is the display text. It is missing here, so the
    // entry is worded from the length and the status: 4.6 seconds round to 5秒.
    const auto stored = history->writer().upsertRetryable(
        QStringLiteral("REC-1"), kTranslation, QStringLiteral("英语"), 4.6, QStringLiteral(" "),
        QStringLiteral("raw "), QString(), std::nullopt, VoiceAssetStatus::AsrFailed);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->displayText, QStringLiteral("5秒 · 转写失败请重试"));
    EXPECT_EQ(stored->accountID, QStringLiteral("user-7"));
    EXPECT_EQ(stored->source, QStringLiteral("mac_voice"));
    // The one recording ID fills both fields. The recovery task is dropped once the text is
    // delivered, while the capture session stays.
    EXPECT_EQ(stored->captureSessionID, QStringLiteral("REC-1"));
    EXPECT_EQ(stored->recoveryTaskID, QStringLiteral("REC-1"));
    // A retry needs the audio, so the asset must say that it exists and keep it under the recovery
    // rule, not the diagnostic one.
    EXPECT_TRUE(stored->hasRecoverableAudio);
    EXPECT_EQ(stored->audioRetention, VoiceAssetAudioRetention::Recovery);
    EXPECT_EQ(stored->platform, VoiceAssetPlatform::MacOS);

    ASSERT_EQ(history->items().size(), 1);
    const auto& item = history->items()[0];
    EXPECT_EQ(item.text, QStringLiteral("5秒 · 转写失败请重试"));
    EXPECT_EQ(item.status, Status::Retryable);
    EXPECT_TRUE(item.isRetryable());
    // One write sends one signal, although the asset, the list and the mirror all change.
    EXPECT_EQ(changed.size(), 1);
    // The mirror is decoded from JSON before comparing, so this also shows that the entry survives
    // the round trip.
    EXPECT_EQ(mirror(), history->items());
    EXPECT_EQ(trigger->reasons, QStringList {QStringLiteral("transcription_history")});

    // Without a recording ID there is nothing to retry, so the write is refused: it returns
    // nothing and asks for no sync.
    EXPECT_FALSE(history->writer().upsertRetryable(QString(), kTranslation, {}, 1, {}, {}, {},
                                                   std::nullopt, VoiceAssetStatus::AsrFailed));
    EXPECT_EQ(trigger->reasons.size(), 1);
}

TEST_F(HistoryTest, SucceededRetryUpdatesTheSameAssetInPlace)
{
    auto history = makeStore();
    const auto failed
        = history->writer().upsertRetryable(QStringLiteral("REC-2"), kTranslation, {}, 3.0, {}, {},
                                            {}, std::nullopt, VoiceAssetStatus::AsrFailed);
    // A newer entry between the failure and its retry. Without it, the order of the list could not
    // show whether the retried entry kept its place.
    history->writer().upsertSucceeded(QStringLiteral("newer other"), {}, {}, kTranslation, {},
                                      std::nullopt, {}, VoiceAssetStatus::Succeeded, 1.0);
    // The recording ID REC-2 leads this write back to the failed asset, so it updates that one
    // instead of adding another. Texts are trimmed, and the empty raw text falls back to the final
    // text.
    const auto retried = history->writer().upsertSucceeded(
        QStringLiteral("  成功了  "), QString(), QStringLiteral(" 输出 "), kTranslation,
        QStringLiteral("mac_voice"), QStringLiteral("REC-2"), QStringLiteral("英语"),
        VoiceAssetStatus::Succeeded, 3.0);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->id, failed->id);
    // Its recording stays named: a start before the recording is deleted finds it delivered.
    EXPECT_EQ(retried->captureSessionID, QStringLiteral("REC-2"));
    // Keeping the first time matters because the list runs from newest to oldest; a new time would
    // lift the old dictation above the entry made after it.
    EXPECT_EQ(retried->generatedAt, failed->generatedAt);
    EXPECT_EQ(retried->displayText, QStringLiteral("成功了"));
    EXPECT_EQ(retried->rawTranscript, QStringLiteral("成功了"));
    EXPECT_EQ(retried->processedText, QStringLiteral("输出"));
    // Delivery ends the recovery: the task ID is cleared, no audio is offered for a retry, and
    // retention falls back to the diagnostic rule.
    EXPECT_FALSE(retried->recoveryTaskID);
    EXPECT_FALSE(retried->hasRecoverableAudio);
    EXPECT_EQ(retried->audioRetention, VoiceAssetAudioRetention::DiagnosticRecent);
    ASSERT_EQ(history->items().size(), 2);
    EXPECT_EQ(history->items()[0].text, QStringLiteral("newer other")); // kept its place below
    EXPECT_EQ(history->items()[1].status, Status::Succeeded);
}

TEST_F(HistoryTest, SucceededWithoutRecordingGetsAFreshSession)
{
    auto history = makeStore();
    // Reset after the history was made, so the empty accountID below shows that the user is looked
    // up at the write and not at construction.
    userID.reset();
    // An ID that no asset knows is no error. A new asset is made and takes it as its capture
    // session; the missing length is accepted too.
    const auto stored = history->writer().upsertSucceeded(
        QStringLiteral("好"), {}, {}, kTranslation, {}, QStringLiteral("NO-SUCH-RECORDING"), {},
        VoiceAssetStatus::InsertFailed, std::nullopt);
    EXPECT_EQ(stored->captureSessionID, QStringLiteral("NO-SUCH-RECORDING"));
    EXPECT_EQ(stored->accountID, QString());
    const auto fresh
        = history->writer().upsertSucceeded(QStringLiteral("好"), {}, {}, kTranslation, {},
                                            std::nullopt, {}, VoiceAssetStatus::Succeeded, 1);
    // With no recording named, the session is a newly made UUID. Two writes of the same text
    // therefore stay two assets.
    EXPECT_TRUE(parseUuid(fresh->captureSessionID));
    EXPECT_NE(fresh->id, stored->id);
}

TEST_F(HistoryTest, BlankTextStoresNothing)
{
    auto history = makeStore();
    // One entry goes in first, so that an unchanged list differs from an empty one. Its own sync
    // request is the one counted at the end.
    history->writer().upsertSucceeded(QStringLiteral("先有一条"), {}, {}, kTranslation, {},
                                      std::nullopt, {}, VoiceAssetStatus::Succeeded, 1);
    const auto before = history->items();
    EXPECT_FALSE(history->writer().upsertSucceeded(QStringLiteral("  \n "), {}, {}, kTranslation,
                                                   {}, std::nullopt, {},
                                                   VoiceAssetStatus::Succeeded, 1));
    EXPECT_EQ(history->items(), before);
    EXPECT_EQ(assets->all(true).size(), 1);
    EXPECT_EQ(trigger->reasons.size(), 1);
}

namespace {

using Writer = TranscriptionHistoryStore::Writer;

// The text is taken by value because the coroutine can still be suspended when the caller's
// argument is gone. The history is a plain pointer, so it must live until the task has finished.
QCoro::Task<std::optional<VoiceAssetItem>> storeInOrder(TranscriptionHistoryStore* history,
                                                        QString text)
{
    // The lambda lives in the coroutine frame and so lasts until inOrder() has finished with it.
    // What it returns is what the awaiting caller receives.
    const auto write = [text](Writer& writer) {
        return writer.upsertSucceeded(text, {}, {}, kTranslation, QStringLiteral("mac_voice"),
                                      std::nullopt, QStringLiteral("英语"),
                                      VoiceAssetStatus::Succeeded, 2.0);
    };
    co_return co_await history->inOrder(write);
}

// Sends a read through the same queue as the writes, so its result shows which writes came before
// it. The shared pointer keeps the assets alive for as long as the task needs them.
QCoro::Task<QStringList> readInOrder(TranscriptionHistoryStore* history,
                                     std::shared_ptr<VoiceAssetStore> assets)
{
    // The writer is not needed here: the read goes straight to the assets, past the list, which
    // may still lag behind.
    const auto read = [assets](Writer&) {
        QStringList texts;
        for (const VoiceAssetItem& asset : assets->all(false))
            texts << asset.displayText;
        return texts;
    };
    co_return co_await history->inOrder(read);
}

} // namespace

TEST_F(HistoryTest, WritesInOrderReachTheListAndPrecedeTheWritesAfterThem)
{
    auto history = makeStore();
    QSignalSpy changed(history.get(), &TranscriptionHistoryStore::itemsChanged);
    // A QCoro task starts running when it is called, so the write is handed over here and not when
    // it is awaited. The wait below succeeds only for a signal sent while it spins the event loop,
    // so the list must be updated from that loop.
    auto first = storeInOrder(history.get(), QStringLiteral(" 第一条 "));
    // Handed over before the first write has been waited for. That it finds 第一条 proves that the
    // queue finished the write first.
    auto held = readInOrder(history.get(), assets);
    // The list follows on its own.
    ASSERT_TRUE(changed.wait(10000));
    const auto stored = QCoro::waitFor(first);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->targetLanguage, QStringLiteral("英语"));
    EXPECT_EQ(stored->accountID, QStringLiteral("user-7"));
    EXPECT_EQ(QCoro::waitFor(held), QStringList {QStringLiteral("第一条")});

    // A read right after the hand-over waits for the write; its own hand-back then adds nothing.
    auto second = storeInOrder(history.get(), QStringLiteral("第二条"));
    ASSERT_EQ(history->items().size(), 2);
    EXPECT_EQ(history->items()[0].text, QStringLiteral("第二条"));
    EXPECT_EQ(mirror(), history->items());
    // Finishes the task while the history is still alive, then lets events already posted run. A
    // late refresh would show up as a third signal in the count below.
    QCoro::waitFor(second);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.size(), 2);
    // One request for each of the two writes; the read in between asks for none.
    EXPECT_EQ(trigger->reasons.size(), 2);

    // Blank text stores nothing.
    auto blank = storeInOrder(history.get(), QStringLiteral(" "));
    EXPECT_FALSE(QCoro::waitFor(blank));
    EXPECT_EQ(assets->all(true).size(), 2);
}

TEST_F(HistoryTest, RetryingShowsUntilTheNextRefresh)
{
    auto history = makeStore();
    // This time a display text is given, and it gets the length in front: 6 seconds and 网络超时 make
    // 6秒 · 网络超时.
    history->writer().upsertRetryable(QStringLiteral("REC-3"), kTranslation, {}, 6.0, {}, {}, {},
                                      QStringLiteral("网络超时"), VoiceAssetStatus::AsrFailed);
    // The second argument is a length. Passing nothing leaves the known one alone, so the text
    // keeps its 6秒.
    history->writer().markRetrying(QStringLiteral("REC-3"), std::nullopt);
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(history->items()[0].status, Status::Retrying);
    EXPECT_TRUE(history->items()[0].isRetryable());
    EXPECT_EQ(history->items()[0].text, QStringLiteral("6秒 · 网络超时"));
    EXPECT_EQ(trigger->reasons.size(), 1); // no sync for the mark

    // A status write refreshes the list from the assets, and the retrying mark does not survive
    // that. AiFailed then shows as Retryable again.
    history->writer().markStatus(history->items()[0].id, VoiceAssetStatus::AiFailed);
    EXPECT_EQ(history->items()[0].status, Status::Retryable);
    EXPECT_EQ(assets->item(history->items()[0].id)->assetStatus, VoiceAssetStatus::AiFailed);

    // Unknown recordings and assets change nothing.
    const QByteArray mirrored = *HistorySettingKeys::itemsMirror().value();
    history->writer().markRetrying(QStringLiteral("NOPE"), 3.0);
    history->writer().markStatus(std::nullopt, VoiceAssetStatus::Succeeded);
    // An asset lies in the folder as its ID plus .json, so an ID with a slash can name no asset
    // file.
    history->writer().markStatus(QStringLiteral("a/b"), VoiceAssetStatus::Succeeded);
    EXPECT_EQ(*HistorySettingKeys::itemsMirror().value(), mirrored);
}

// ---- recordings an earlier run kept -----------------------------------------------------------

// What the history held of a kept recording when the program started again.
enum class EarlierEntry { None, Retryable, Delivered, DeletedElsewhere };

// The name sits in the base, so each case gives it in inner braces of its own. In the table,
// listed and settled are never both true; both false means that an existing entry already offers
// the recording and is left as it is.
struct KeptRecordingCase : test::NamedCase
{
    EarlierEntry entry;
    bool listed; // a new retryable entry of the recording's time
    bool settled; // named by the history, no longer offered
};

// HistoryTest is already a ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class KeptRecordingTest : public HistoryTest,
                          public ::testing::WithParamInterface<KeptRecordingCase>
{
};

TEST_P(KeptRecordingTest, EveryKeptRecordingEndsUpOfferedOrSettled)
{
    const auto& c = GetParam();
    auto history = makeStore();
    VoiceRecoveryItem kept;
    kept.id = QStringLiteral("6A0F2C1E-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
    // Differs from the ID on purpose: the capture session of the new asset is checked against
    // kept.id, so using this one would fail.
    kept.sessionID = QStringLiteral("S-1");
    kept.mode = VoiceOutputMode::Translation;
    kept.targetLanguage = QStringLiteral("日语");
    kept.audioSeconds = 7.4;
    // A fixed time, far from the moment of the test run, shows whether the new entry takes the
    // recording's time or the current one.
    kept.createdAt = ReferenceDate::fromSecondsSinceReferenceDate(760000000.5);
    switch (c.entry) {
    case EarlierEntry::None:
        break;
    case EarlierEntry::Retryable:
        history->writer().upsertRetryable(kept.id, kTranslation, {}, 7.4, {}, {}, {}, std::nullopt,
                                          VoiceAssetStatus::AiFailed);
        break;
    case EarlierEntry::Delivered:
        // The recording is named here as the capture session of a delivered text. That is what
        // tells a later start that it needs no retry.
        history->writer().upsertSucceeded(QStringLiteral("送达了"), {}, {}, kTranslation, {},
                                          kept.id, {}, VoiceAssetStatus::Succeeded, 7.4);
        break;
    case EarlierEntry::DeletedElsewhere: {
        // Begins with an ordinary retryable entry; the copy is then changed to look as if another
        // device had deleted it.
        auto removed = *history->writer().upsertRetryable(
            kept.id, kTranslation, {}, 7.4, {}, {}, {}, std::nullopt, VoiceAssetStatus::AsrFailed);
        // Set 60 seconds after the local change, so that the merge has a newer version to take.
        // The assertion makes sure it did, or the case would test a plain retryable entry.
        removed.modifiedAt = ReferenceDate::fromSecondsSinceReferenceDate(
            removed.modifiedAt.secondsSinceReferenceDate() + 60);
        removed.deletedAt = removed.modifiedAt;
        ASSERT_TRUE(assets->mergeRemote(removed));
        break;
    }
    }
    // Taken after the setup, since preparing an entry writes assets and asks for syncs of its own.
    const QList<VoiceAssetItem> before = assets->all(true);
    const qsizetype syncs = trigger->reasons.size();
    // A fresh store, as at the next launch.
    history = makeStore();

    // The result names the recordings the history is done with. One that gets a new entry is not
    // among them, because its audio is still needed for the retry.
    EXPECT_EQ(history->writer().offerUnlistedRecordings({kept}),
              c.settled ? QStringList {kept.id} : QStringList {});

    if (!c.listed) {
        EXPECT_EQ(assets->all(true), before) << "nothing written";
        EXPECT_EQ(trigger->reasons.size(), syncs);
        return;
    }
    const auto asset = assets->firstWithRecoveryTaskID(kept.id);
    ASSERT_TRUE(asset);
    // The entry carries the time of the recording and not of this launch, so it takes its place in
    // the list by when it was spoken.
    EXPECT_EQ(asset->generatedAt, kept.createdAt);
    EXPECT_EQ(asset->mode, kTranslation);
    EXPECT_EQ(asset->targetLanguage, QStringLiteral("日语"));
    EXPECT_EQ(asset->audioSeconds, 7.4);
    EXPECT_EQ(asset->captureSessionID, kept.id);
    EXPECT_EQ(asset->accountID, QStringLiteral("user-7"));
    // No entry says how the dictation ended, so it is listed as a failed transcription, which
    // allows a retry.
    EXPECT_EQ(asset->assetStatus, VoiceAssetStatus::AsrFailed);
    ASSERT_EQ(history->items().size(), 1);
    // 7.4 seconds round down to 7秒, while the asset itself keeps the exact length.
    EXPECT_EQ(history->items()[0].text, QStringLiteral("7秒 · 转写失败请重试"));
    EXPECT_TRUE(history->items()[0].isRetryable());
    EXPECT_EQ(history->items()[0].recoveryID, kept.id);
    EXPECT_EQ(mirror(), history->items());
    EXPECT_EQ(trigger->reasons.size(), syncs + 1);

    // Listed once: the next launch finds it offered.
    EXPECT_TRUE(makeStore()->writer().offerUnlistedRecordings({kept}).isEmpty());
    EXPECT_EQ(assets->all(true).size(), 1);
}

// A deletion made elsewhere counts as settled, like a delivery: the recording must not bring the
// entry back. Only the case without an entry writes anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptRecordingTest,
    ::testing::Values(KeptRecordingCase {{"NoEntry"}, EarlierEntry::None, true, false},
                      KeptRecordingCase {{"RetryableEntry"}, EarlierEntry::Retryable, false, false},
                      KeptRecordingCase {{"DeliveredEntry"}, EarlierEntry::Delivered, false, true},
                      KeptRecordingCase {
                          {"EntryDeletedElsewhere"}, EarlierEntry::DeletedElsewhere, false, true}),
    test::CaseName());

TEST_F(HistoryTest, ListIsTheTwentyNewestUndeletedAssets)
{
    auto history = makeStore();
    // Writes 第0条 to 第22条. The list holds twenty, newest first, so it runs from 22 down to 3 and
    // the entries 0, 1 and 2 drop out. The mirror has the same limit.
    for (int i = 0; i < 23; ++i)
        history->writer().upsertSucceeded(QStringLiteral("第%1条").arg(i), {}, {}, kTranslation, {},
                                          std::nullopt, {}, VoiceAssetStatus::Succeeded, 1);
    ASSERT_EQ(history->items().size(), 20);
    EXPECT_EQ(history->items().first().text, QStringLiteral("第22条"));
    EXPECT_EQ(history->items().last().text, QStringLiteral("第3条"));
    EXPECT_EQ(mirror().size(), 20);
}

TEST_F(HistoryTest, StartUpShowsTheAssetsWithoutRewritingTheMirror)
{
    // This history is gone at the end of the statement; its asset stays in the shared store for
    // the next one to find.
    makeStore()->writer().upsertSucceeded(QStringLiteral("之前的"), {}, {}, kTranslation, {},
                                          std::nullopt, {}, VoiceAssetStatus::Succeeded, 1);
    // Deliberately at odds with the assets. If the start wrote the mirror, these bytes would be
    // replaced by a list of one entry.
    HistorySettingKeys::itemsMirror().set(QByteArray("[]"));
    auto history = makeStore();
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(history->items()[0].text, QStringLiteral("之前的"));
    EXPECT_EQ(*HistorySettingKeys::itemsMirror().value(), QByteArray("[]"));
}

// ---- the one-time copy of the old list ------------------------------------------------------

TEST_F(HistoryTest, LegacyItemsMigrateWithTheirDefaults)
{
    // L1 has only the required keys and shows the defaults. L2 gives the optional ones, among them
    // a blank source and an empty output.
    HistorySettingKeys::itemsMirror().set(QByteArray(R"([
        {"id": "L1", "text": "旧的一条", "generatedAt": 700000000.25},
        {"id": "L2", "text": "失败", "generatedAt": 700000100, "status": "retryable",
         "recoveryID": "R-2", "audioSeconds": 4, "mode": "translation", "source": " ",
         "rawText": "原文", "outputText": "", "targetLanguage": "英语"}
    ])"));
    // The constructor does the copy, so the flag and the assets can be checked at once, without
    // any write.
    auto history = makeStore();
    EXPECT_TRUE(HistorySettingKeys::migratedToVoiceAssets().value());
    const auto first = assets->item(QStringLiteral("L1"));
    ASSERT_TRUE(first);
    // A missing raw or output text falls back to the shown text. An output that is given but empty
    // stays empty, as L2 shows below.
    EXPECT_EQ(first->rawTranscript, QStringLiteral("旧的一条"));
    EXPECT_EQ(first->processedText, QStringLiteral("旧的一条"));
    EXPECT_EQ(first->source, QStringLiteral("mac_voice"));
    EXPECT_EQ(first->assetStatus, VoiceAssetStatus::Succeeded);
    // Without a recovery ID the item's own ID serves as the session; L2 has one and uses it.
    EXPECT_EQ(first->captureSessionID, QStringLiteral("L1"));
    // Empty although user-7 is signed in: the old items do not say whose they are, and the copy
    // does not assign them to the current user.
    EXPECT_EQ(first->accountID, QString());
    EXPECT_EQ(first->generatedAt.secondsSinceReferenceDate(), 700000000.25);
    EXPECT_FALSE(first->hasRecoverableAudio);
    EXPECT_EQ(first->audioRetention, VoiceAssetAudioRetention::DiagnosticRecent);

    const auto second = assets->item(QStringLiteral("L2"));
    ASSERT_TRUE(second);
    // The old retryable status does not tell which step failed, so it becomes AsrFailed, with the
    // audio kept for recovery.
    EXPECT_EQ(second->assetStatus, VoiceAssetStatus::AsrFailed);
    EXPECT_TRUE(second->hasRecoverableAudio);
    EXPECT_EQ(second->captureSessionID, QStringLiteral("R-2"));
    EXPECT_EQ(second->audioRetention, VoiceAssetAudioRetention::Recovery);
    EXPECT_EQ(second->processedText, QString());

    ASSERT_EQ(history->items().size(), 2);
    // L2 is 99.75 seconds newer than L1, so it comes first although it stood second in the old
    // list.
    EXPECT_EQ(history->items()[0].id, QStringLiteral("L2"));
    EXPECT_EQ(history->items()[0].status, Status::Retryable);
    // Copying the old list asks for no sync, unlike a new dictation.
    EXPECT_TRUE(trigger->reasons.isEmpty());

    // Once only: a second start finds the flag.
    HistorySettingKeys::itemsMirror().set(
        QByteArray(R"([{"id": "L3", "text": "x", "generatedAt": 1}])"));
    // Starting is enough to run the copy if the flag let it, so the store itself is not needed.
    makeStore();
    EXPECT_FALSE(assets->item(QStringLiteral("L3")));
}

// One item that cannot be read (an unknown status, a missing text) no longer costs the others,
// and the list as it was is kept aside before the mirror replaces it.
TEST_F(HistoryTest, UnreadableLegacyItemsAreSkippedOneByOne)
{
    // Five items, of which two can be read. The others fail in different ways: an unknown status,
    // a missing text and a value that is no object.
    const QByteArray legacy(R"([
        {"id": "G1", "text": "好的", "generatedAt": 1},
        {"id": "B1", "text": "坏的", "generatedAt": 2, "status": "paused"},
        {"id": "B2", "generatedAt": 3},
        "not an object",
        {"id": "G2", "text": "也好", "generatedAt": 4}
    ])");
    HistorySettingKeys::itemsMirror().set(legacy);
    auto history = makeStore();
    EXPECT_TRUE(assets->item(QStringLiteral("G1")));
    EXPECT_TRUE(assets->item(QStringLiteral("G2")));
    EXPECT_FALSE(assets->item(QStringLiteral("B1")));
    EXPECT_FALSE(assets->item(QStringLiteral("B2")));
    EXPECT_TRUE(HistorySettingKeys::migratedToVoiceAssets().value());
    // Starting does not write the mirror, but a status write does, even with the status the asset
    // already has. After it the mirror holds G1 and G2 only.
    history->writer().markStatus(QStringLiteral("G1"), VoiceAssetStatus::Succeeded);
    EXPECT_EQ(mirror().size(), 2);
    // What was kept aside is the old list byte for byte, including the items that could be read.
    EXPECT_EQ(HistorySettingKeys::unreadableLegacyItems().value(), legacy);
}

// Data that is no list at all is kept aside as it was stored; there is nothing readable left to
// copy, so the copy is done.
TEST_F(HistoryTest, UnreadableLegacyDataIsKeptAsideAndMigratesNothing)
{
    // Three ways to be no list: broken JSON, valid JSON that is an object, and a string value
    // where bytes are expected.
    for (const QVariant& stored :
         {QVariant(QByteArray("{ not a list")), QVariant(QByteArray(R"({"id": "L1"})")),
          QVariant(QStringLiteral("[]"))}) {
        SCOPED_TRACE(stored.toString().toStdString());
        UserDefaults& settings = HistorySettingKeys::itemsMirror().settings();
        // Goes past the typed setting and writes the raw key, because the typed one takes bytes
        // and could not store the string case.
        settings.set(HistorySettingKeys::itemsMirror().key(), stored);
        // The round before has set the flag, and with it still there the copy would not run again.
        HistorySettingKeys::migratedToVoiceAssets().remove();
        auto history = makeStore();
        EXPECT_TRUE(history->items().isEmpty());
        EXPECT_TRUE(assets->all(true).isEmpty());
        EXPECT_TRUE(HistorySettingKeys::migratedToVoiceAssets().value());
        // Compared as a QVariant, so the stored type must survive as well as the content.
        EXPECT_EQ(settings.object(HistorySettingKeys::unreadableLegacyItems().key()), stored);

        const auto written
            = history->writer().upsertSucceeded(QStringLiteral("新的"), {}, {}, kTranslation, {},
                                                std::nullopt, {}, VoiceAssetStatus::Succeeded, 1);
        ASSERT_TRUE(written);
        EXPECT_EQ(mirror().size(), 1);
        // The write above has replaced the mirror with one entry; the copy kept aside must not
        // follow it.
        EXPECT_EQ(settings.object(HistorySettingKeys::unreadableLegacyItems().key()), stored);
        // Takes away this round's asset, so that the next round starts with none, as its checks
        // require. The store is then opened anew, since the old object may still hold the removed
        // asset.
        ASSERT_TRUE(
            QFile::remove(assets->directory() + u'/' + written->id + QStringLiteral(".json")));
        assets = std::make_shared<VoiceAssetStore>(assets->directory());
    }
}

// An item whose asset cannot be written leaves the copy unfinished: the old list stays in the
// mirror key, untouched by later refreshes, and the next launch copies what is missing.
TEST_F(HistoryTest, LegacyItemThatCannotBeWrittenIsCopiedAtTheNextLaunch)
{
    const QByteArray legacy(R"([
        {"id": "L1", "text": "第一条", "generatedAt": 10},
        {"id": "L2", "text": "第二条", "generatedAt": 20}
    ])");
    HistorySettingKeys::itemsMirror().set(legacy);
    // A folder in the way of the asset file: the rename into place fails, also for root.
    const QString blocked = assets->directory() + QStringLiteral("/L2.json");
    // The inner folder makes L2.json a folder that is not empty, so a plain removal cannot clear
    // it out of the way either.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    {
        // The inner scope is the first launch. Its history is gone before the folder is unblocked
        // and the second launch begins.
        auto history = makeStore();
        EXPECT_TRUE(assets->item(QStringLiteral("L1")));
        EXPECT_FALSE(assets->item(QStringLiteral("L2")));
        // One failed item is enough to leave the flag unset, even though L1 was copied.
        EXPECT_FALSE(HistorySettingKeys::migratedToVoiceAssets().value());
        // The write itself must succeed, yet it may not refresh the mirror key: the old list there
        // is the only place that still holds L2.
        ASSERT_TRUE(history->writer().upsertSucceeded(QStringLiteral("新的"), {}, {}, kTranslation,
                                                      {}, std::nullopt, {},
                                                      VoiceAssetStatus::Succeeded, 1));
        EXPECT_EQ(HistorySettingKeys::itemsMirror().value(), legacy);
        // Both items could be read, so nothing is kept aside; failing to write an asset is a
        // different case from failing to read an item.
        EXPECT_FALSE(HistorySettingKeys::unreadableLegacyItems().isStored());
    }

    ASSERT_TRUE(QDir(blocked).removeRecursively());
    assets = std::make_shared<VoiceAssetStore>(assets->directory());
    auto history = makeStore();
    const auto second = assets->item(QStringLiteral("L2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->displayText, QStringLiteral("第二条"));
    EXPECT_TRUE(HistorySettingKeys::migratedToVoiceAssets().value());
    // L1, L2 and the entry written in between. L1 was copied at the first launch and must not
    // appear twice.
    EXPECT_EQ(history->items().size(), 3);
    // With the copy finished, a refresh may replace the old list, so the mirror now takes the
    // three entries.
    history->writer().markStatus(QStringLiteral("L1"), VoiceAssetStatus::Succeeded);
    EXPECT_EQ(mirror().size(), 3);
}

TEST(HistoryItemJson, MirrorRoundTripKeepsEveryField)
{
    TranscriptionHistoryItem item;
    item.id = QStringLiteral("I");
    item.text = QStringLiteral("文本");
    item.rawText = QStringLiteral("原");
    item.outputText = QStringLiteral("出");
    item.source = QStringLiteral("mac_voice");
    item.mode = QStringLiteral("aiWriting");
    item.status = Status::Retrying;
    item.recoveryID = QStringLiteral("R");
    item.targetLanguage = QStringLiteral("英语");
    // One third has no finite decimal form, so the comparison holds only if the JSON carries
    // enough digits to restore the exact double.
    item.audioSeconds = 1.0 / 3.0;
    item.generatedAt = ReferenceDate::fromSecondsSinceReferenceDate(762000000.123456789);
    const QByteArray bytes = TranscriptionHistoryItem::listToJson({item});
    EXPECT_EQ(TranscriptionHistoryItem::listFromJson(bytes),
              QList<TranscriptionHistoryItem> {item});
    // An optional without a value leaves its key out; it is not written as null.
    item.recoveryID.reset();
    item.audioSeconds.reset();
    const QJsonObject object = item.toJson();
    EXPECT_FALSE(object.contains(QStringLiteral("recoveryID")));
    EXPECT_FALSE(object.contains(QStringLiteral("audioSeconds")));
    EXPECT_EQ(object.value(QStringLiteral("status")).toString(), QStringLiteral("retrying"));
}

struct LenientCase
{
    const char* name;
    QByteArray json;
    std::optional<TranscriptionHistoryItem> expected; // nothing: unreadable
};

// The item that the smallest readable JSON should give: raw and output text fall back to the text,
// and the source to mac_voice. The change is applied last, so it can override these defaults.
TranscriptionHistoryItem lenientItem(std::function<void(TranscriptionHistoryItem&)> change = {})
{
    TranscriptionHistoryItem item;
    item.id = QStringLiteral("I");
    item.text = QStringLiteral("文本");
    item.rawText = item.text;
    item.outputText = item.text;
    item.source = QStringLiteral("mac_voice");
    item.generatedAt = ReferenceDate::fromSecondsSinceReferenceDate(5);
    // Calling an empty std::function throws, and the cases that expect plain defaults pass none.
    if (change)
        change(item);
    return item;
}

class LenientHistoryItemTest : public ::testing::TestWithParam<LenientCase>
{
};

TEST_P(LenientHistoryItemTest, Decoding)
{
    const auto& c = GetParam();
    int skipped = 0;
    // Each case is wrapped into a list of one, because the list reader is what skips and counts.
    // An unreadable item therefore gives an empty list and a count of 1, not a missing list, so
    // the assertion on items holds in both kinds of case.
    const auto items = TranscriptionHistoryItem::listFromJson("[" + c.json + "]", &skipped);
    ASSERT_TRUE(items) << c.name;
    if (c.expected) {
        EXPECT_EQ(*items, QList<TranscriptionHistoryItem> {*c.expected}) << c.name;
        EXPECT_EQ(skipped, 0) << c.name;
    } else {
        EXPECT_TRUE(items->isEmpty()) << c.name;
        EXPECT_EQ(skipped, 1) << c.name;
    }
}

// A key that is missing or null falls back to its default, but a value of the wrong type makes the
// whole item unreadable: source may be null and not 1, and the time "5" is not converted to a
// number. An empty outputText counts as given and stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientHistoryItemTest,
    ::testing::Values(
        LenientCase {"only_required_keys", R"({"id":"I","text":"文本","generatedAt":5})",
                     lenientItem()},
        LenientCase {"nulls_fall_back",
                     R"({"id":"I","text":"文本","generatedAt":5,"rawText":null,"source":null,
                        "status":null,"mode":null,"recoveryID":null,"audioSeconds":null})",
                     lenientItem()},
        LenientCase {"given_values_kept",
                     R"({"id":"I","text":"文本","generatedAt":5,"rawText":"原","outputText":"",
                        "source":"phone","status":"retrying","mode":"translation",
                        "recoveryID":"R","audioSeconds":2.5,"targetLanguage":"英语"})",
                     lenientItem([](auto& i) {
                         i.rawText = QStringLiteral("原");
                         i.outputText = QString();
                         i.source = QStringLiteral("phone");
                         i.status = Status::Retrying;
                         i.mode = QStringLiteral("translation");
                         i.recoveryID = QStringLiteral("R");
                         i.audioSeconds = 2.5;
                         i.targetLanguage = QStringLiteral("英语");
                     })},
        LenientCase {"unknown_status",
                     R"({"id":"I","text":"文本","generatedAt":5,"status":"paused"})", std::nullopt},
        LenientCase {"no_id", R"({"text":"文本","generatedAt":5})", std::nullopt},
        LenientCase {"no_text", R"({"id":"I","generatedAt":5})", std::nullopt},
        LenientCase {"no_time", R"({"id":"I","text":"文本"})", std::nullopt},
        LenientCase {"time_as_text", R"({"id":"I","text":"文本","generatedAt":"5"})", std::nullopt},
        LenientCase {"source_as_number", R"({"id":"I","text":"文本","generatedAt":5,"source":1})",
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
