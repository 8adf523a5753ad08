/*
 * Runs ASRClient against a fake audio input and checks what it records, forwards and reports as
 * events. A chunk goes from the input's deliver to the client, which hands converted PCM to the
 * frame callback and keeps it for the running segment until finishSegment returns it. That work
 * may end after deliver has returned, so tests poll with waitUntil before they check its results.
 * With a ManualClock a test steps time by hand; a client built without one runs on real time.
 * Events pile up within a test, which the counts in table loops allow for.
 */
#include "CaptureTestSupport.h"
#include "PcmTestSignals.h"
#include "speech/ASRClient.h"
#include "speech/RecognitionTypes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using namespace velliper::test;

namespace {

// GoogleTest builds a new fixture for each test, so events and session counts start from nothing
// there. Inside a table loop they carry over, and a case that needs its own counters makes a fresh
// FakeAudioInput.
class CaptureClient : public ::testing::Test
{
protected:
    std::shared_ptr<RecordedSpeechEvents> events = std::make_shared<RecordedSpeechEvents>();
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    ManualClock clock;
};

// The conversion uses up one sample as the last neighbour: 1601 samples leave 1600, which is 3200
// bytes, the unit of the size checks below.
QByteArray loud(qsizetype samples = 1601)
{
    return tonePcm(samples, 8000);
}

} // namespace

// A start with nothing to record from says why (the sound server is not there, or it has no input
// that can be used), from one read of the input's state per attempt: the start and its one retry.
TEST_F(CaptureClient, AStartWithNothingToRecordFromSaysWhy)
{
    struct Case
    {
        const char* name;
        std::function<void(FakeAudioInput&)> setup;
        ASRError::Case error;
        QString text;
        QString status;
    };
    const std::vector<Case> table = {
        {"no sound server",
         [](FakeAudioInput& i) { i.authorization = AudioAuthorization::NotDetermined; },
         ASRError::Case::SoundServiceUnavailable, soundServiceMissingText(),
         QStringLiteral("notDetermined")},
        {"no input", [](FakeAudioInput& i) { i.authorization = AudioAuthorization::Restricted; },
         ASRError::Case::MicrophonePermissionRequired, microphoneMissingText(),
         QStringLiteral("restricted")},
        {"an input that cannot be opened",
         [](FakeAudioInput& i) { i.startResult = AudioCaptureSession::StartResult::AccessDenied; },
         ASRError::Case::MicrophonePermissionRequired, microphoneMissingText(),
         QStringLiteral("denied")},
    };
    const QString blockedEvent = QStringLiteral("audio_engine_start_blocked");
    for (const Case& c : table) {
        auto fresh = std::make_shared<FakeAudioInput>();
        c.setup(*fresh);
        // The recorder is shared by all rows, so the count before the attempt is the base for the
        // two new events.
        const size_t blockedBefore = events->named(blockedEvent).size();
        ASRClient client(fresh, &clock);
        try {
            client.startMonitoring();
            // Reached only if no exception came; without it, a start that wrongly succeeds would
            // skip the checks in the handler.
            ADD_FAILURE() << c.name << ": started";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.which(), c.error) << c.name;
            EXPECT_EQ(error.message(), c.text) << c.name;
        }
        EXPECT_FALSE(client.isMonitoring()) << c.name;
        EXPECT_EQ(fresh->stateReads, 2) << c.name;
        const auto blocked = events->named(blockedEvent);
        ASSERT_EQ(blocked.size(), blockedBefore + 2) << c.name << ": the start and its retry";
        // The last row leaves the authorization alone and refuses at opening, and the event still
        // has to carry a status, denied, with the same reason as the other two.
        EXPECT_EQ(blocked.back().value(QStringLiteral("status")), c.status) << c.name;
        EXPECT_EQ(blocked.back().value(QStringLiteral("reason")),
                  QStringLiteral("microphone_not_authorized"));
    }
    const auto phases = events->lifecyclePhases();
    EXPECT_NE(std::find(phases.begin(), phases.end(), QStringLiteral("start_failed")),
              phases.end());
    EXPECT_NE(std::find(phases.begin(), phases.end(), QStringLiteral("start_retry_failed")),
              phases.end());
}

TEST_F(CaptureClient, StartFailuresMapToTheirErrors)
{
    struct Case
    {
        const char* name;
        std::function<void(FakeAudioInput&)> setup;
        ASRError::Case expected;
        const char* event;
    };
    const std::vector<Case> table = {
        {"no device", [](FakeAudioInput& i) { i.hasDevice = false; },
         ASRError::Case::InvalidInputFormat, "audio_engine_invalid_input_format"},
        {"not running",
         [](FakeAudioInput& i) { i.startResult = AudioCaptureSession::StartResult::NotRunning; },
         ASRError::Case::AudioStartTimeout, "audio_engine_start_failed"},
    };
    for (const auto& c : table) {
        auto fresh = std::make_shared<FakeAudioInput>();
        c.setup(*fresh);
        ASRClient client(fresh, &clock);
        try {
            client.startMonitoring();
            ADD_FAILURE() << c.name;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.which(), c.expected) << c.name;
        }
        // The two rows name different events, so a plain total works: one from the start and one
        // from its retry.
        EXPECT_EQ(events->named(QString::fromLatin1(c.event)).size(), 2u) << c.name;
    }
    // One failed retry per row, over two rows.
    EXPECT_EQ(events->named(QStringLiteral("audio_engine_start_retry_failed")).size(), 2u);
}

TEST_F(CaptureClient, SegmentKeepsAndForwardsConvertedAudio)
{
    ASRClient client(input, &clock);
    client.setRecordingSessionID(QStringLiteral("session-1"));
    // The callback may run on another thread than the test, so both sides take the lock around the
    // byte array.
    std::mutex mutex;
    QByteArray forwarded;
    client.setOnPCMFrameCaptured([&](const QByteArray& chunk) {
        std::lock_guard lock(mutex);
        forwarded += chunk;
    });
    client.startMonitoring();
    client.startMonitoring(); // no effect, records nothing
    EXPECT_EQ(events->named(QStringLiteral("audio_engine_started")).size(), 1u);

    input->deliver(loud()); // between segments: metered, not kept
    client.beginSegment();
    for (int i = 0; i < 5; ++i)
        input->deliver(loud());
    // Waiting for exactly 5 * 3200 also shows that the chunk delivered before beginSegment was not
    // forwarded.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return forwarded.size() == 5 * 3200;
    }));
    ASSERT_TRUE(waitUntil([&] { return client.inputLevel() > 0.1; }));
    EXPECT_TRUE(client.snapshot().isRecording);
    const QByteArray pcm = client.finishSegment();
    // What the callback saw and what the segment kept have to be the same bytes in the same order.
    EXPECT_EQ(pcm, forwarded);
    EXPECT_FALSE(client.snapshot().isRecording);
    const auto finish = events->named(QStringLiteral("segment_finish"));
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].value(QStringLiteral("bytes")), QStringLiteral("16000"));
    EXPECT_EQ(finish[0].value(QStringLiteral("recording_session_id")), QStringLiteral("session-1"));

    // discardSegment leaves capture running for the next segment.
    client.beginSegment();
    input->deliver(loud());
    client.discardSegment();
    EXPECT_TRUE(client.isMonitoring());
    client.beginSegment();
    // Empty although a chunk was delivered before the discard: a new segment must not inherit
    // audio from the one thrown away.
    EXPECT_TRUE(client.finishSegment().isEmpty());
    client.stopMonitoring();
    EXPECT_FALSE(client.isMonitoring());
}

TEST_F(CaptureClient, ASegmentsDurationCountsFromItsOwnBeginOnly)
{
    struct Case
    {
        const char* name;
        std::function<void(ASRClient&, ManualClock&)> before; // what ran before the discard
        const char* durationMs;
    };
    const std::vector<Case> table = {
        {"no segment ever began", [](ASRClient&, ManualClock&) {}, "0"},
        {"the last segment was finished",
         [](ASRClient& client, ManualClock& clock) {
             // The segment ends after 2 s and the discard comes 3 s later. It has to report 0, not
             // 3000 or 5000, because no segment is running by then.
             client.beginSegment();
             clock.advance(2);
             client.finishSegment();
             clock.advance(3);
         },
         "0"},
        {"a segment runs",
         [](ASRClient& client, ManualClock& clock) {
             client.beginSegment();
             clock.advance(2.5);
         },
         "2500"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // A clock per row keeps the time advanced by one row out of the next.
        ManualClock at; // 1,000 s after boot
        ASRClient client(input, &at);
        client.startMonitoring();
        c.before(client, at);
        client.discardSegment();
        std::vector<QString> durations;
        for (const auto& event : events->named(QStringLiteral("audio_input_lifecycle")))
            if (event.value(QStringLiteral("phase")) == QStringLiteral("segment_discard"))
                durations.push_back(event.value(QStringLiteral("duration_ms")));
        // The row's index plus one is the number of discards so far, as the recorder spans all
        // rows. The pointer arithmetic needs c to be a reference into the table; a copy would
        // break it.
        ASSERT_EQ(durations.size(), size_t(&c - table.data() + 1)) << "one discard per case";
        EXPECT_EQ(durations.back(), QString::fromLatin1(c.durationMs) + QStringLiteral(".0"));
        client.stopMonitoring();
    }
}

TEST_F(CaptureClient, ALateFirstBufferIsWaitedForWithoutARebuild)
{
    ASRClient client(input); // real uptime: the watchdog is a real timer
    // Atomic because the callback may add to it while the test thread reads it.
    std::atomic<qint64> forwarded = 0;
    client.setOnPCMFrameCaptured([&](const QByteArray& chunk) { forwarded += chunk.size(); });
    client.startMonitoring();
    const int generation = client.audioEngineGeneration();
    client.beginSegment();
    // A device waking up: nothing for well past the watchdog, while the input still runs.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto phases = events->lifecyclePhases();
            return std::find(phases.begin(), phases.end(), QStringLiteral("first_buffer_late"))
                != phases.end();
        },
        5000));
    // Gives a wrongly scheduled rebuild a further second to show up before the checks that none
    // happened.
    spinEventLoop(1000);
    EXPECT_TRUE(events->named(QStringLiteral("audio_first_buffer_missing_restart")).empty());
    EXPECT_EQ(client.audioEngineGeneration(), generation);
    EXPECT_EQ(input->sessionsMade, 1);
    // The original session has to still accept audio, which shows that lateness alone cost
    // nothing.
    ASSERT_TRUE(input->deliver(loud()));
    ASSERT_TRUE(input->deliver(loud()));
    ASSERT_TRUE(waitUntil([&] { return forwarded == 2 * 3200; }));
    EXPECT_EQ(client.finishSegment().size(), 2 * 3200);
}

TEST_F(CaptureClient, AnInputThatFailsBeforeItsFirstBufferIsRebuilt)
{
    ASRClient client(input);
    client.startMonitoring();
    const int generation = client.audioEngineGeneration();
    client.beginSegment();
    // Fails the input before any chunk has arrived; a failure, unlike mere lateness, does lead to
    // a rebuild.
    ASSERT_TRUE(input->failCurrent());
    ASSERT_TRUE(waitUntil(
        [&] {
            return !events->named(QStringLiteral("audio_first_buffer_missing_restart_succeeded"))
                        .empty();
        },
        5000));
    // A lower bound: the generation moves on by at least two over one rebuild, so it is no count
    // of rebuilds.
    EXPECT_GE(client.audioEngineGeneration(), generation + 2);
    EXPECT_TRUE(client.snapshot().isRecording);
    // The rebuilt input runs, late or not: no second rebuild.
    spinEventLoop(1000);
    EXPECT_EQ(events->named(QStringLiteral("audio_first_buffer_missing_restart")).size(), 1u);
    ASSERT_TRUE(input->deliver(loud()));
    ASSERT_TRUE(waitUntil([&] { return client.snapshot().inputLevel > 0; }));
    // The segment stayed open across the rebuild and holds just the one chunk delivered after it.
    EXPECT_EQ(client.finishSegment().size(), 3200);
}

TEST_F(CaptureClient, AStallIsRebuiltOnlyWhenTheInputFailedOrStaysMute)
{
    struct Case
    {
        // Seconds from beginSegment to the check.
        double age;
        // Seconds from the last delivered chunk to the check.
        double gap;
        bool inputFailed;
        bool rebuilds;
    };
    // Clear of the 1.2 s / 0.9 s / 4 s limits on either side (the clock sums doubles).
    for (const auto& c : {Case {1.1, 1.0, true, false}, Case {1.3, 0.85, true, false},
                          Case {1.25, 0.95, true, true}, Case {1.25, 0.95, false, false},
                          Case {4.5, 3.9, false, false}, Case {4.5, 4.1, false, true}}) {
        auto fresh = std::make_shared<FakeAudioInput>();
        ASRClient client(fresh, &clock);
        client.startMonitoring();
        client.beginSegment();
        clock.advance(c.age - c.gap);
        fresh->deliver(loud());
        // The chunk has to be handled before the clock moves, or its arrival would be stamped late
        // and the gap would come out too short.
        ASSERT_TRUE(waitUntil([&] { return client.snapshot().inputLevel > 0; }));
        clock.advance(c.gap);
        if (c.inputFailed)
            fresh->failCurrent();
        EXPECT_EQ(client.recoverInputIfStalled(), c.rebuilds)
            << c.age << " " << c.gap << " " << c.inputFailed;
        EXPECT_EQ(fresh->sessionsMade, c.rebuilds ? 2 : 1);
        // The chunk from before the stall is kept whether or not the input was rebuilt.
        EXPECT_EQ(client.finishSegment().size(), 3200);
    }
}

TEST_F(CaptureClient, WhatTheSourceHoldsIsKeptAcrossARebuildAndAtTheEnd)
{
    ASRClient client(input, &clock);
    std::atomic<qint64> forwarded = 0;
    client.setOnPCMFrameCaptured([&](const QByteArray& chunk) { forwarded += chunk.size(); });
    client.startMonitoring();
    client.beginSegment();
    ASSERT_TRUE(input->deliver(loud()));
    ASSERT_TRUE(waitUntil([&] { return forwarded == 3200; }));
    // The device goes away with audio it had not handed over yet.
    ASSERT_TRUE(input->hold(loud()));
    // Puts age and gap both at 2 s, past the limits for a failed input, so the next call does
    // rebuild.
    clock.advance(2.0);
    input->failCurrent();
    EXPECT_TRUE(client.recoverInputIfStalled());
    // Checked without waiting: the held chunk must have been forwarded by the time the call
    // returns.
    EXPECT_EQ(forwarded, 2 * 3200);
    ASSERT_TRUE(input->deliver(loud()));
    ASSERT_TRUE(waitUntil([&] { return forwarded == 3 * 3200; }));
    // The tail the source holds when the recording stops.
    ASSERT_TRUE(input->hold(loud()));
    // finishSegment has to collect the held tail before it closes the segment, so the result has
    // four chunks and the callback has seen the same four.
    EXPECT_EQ(client.finishSegment().size(), 4 * 3200);
    EXPECT_EQ(forwarded, 4 * 3200);
}

TEST_F(CaptureClient, FailedRebuildPausesTheSegmentWithItsAudio)
{
    ASRClient client(input, &clock);
    std::atomic<int> kept = 0;
    client.setOnPCMFrameCaptured([&](const QByteArray&) { ++kept; });
    client.startMonitoring();
    client.beginSegment();
    input->deliver(loud());
    input->deliver(loud());
    ASSERT_TRUE(waitUntil([&] { return kept == 2; }));
    clock.advance(2.0);
    input->failCurrent();
    // Set after the first start, so that only the rebuild fails.
    input->startResult = AudioCaptureSession::StartResult::NotRunning;
    // False here means the rebuild was tried and failed; the same value is returned when no
    // rebuild was due, so the state checks that follow tell the two apart.
    EXPECT_FALSE(client.recoverInputIfStalled());
    EXPECT_FALSE(client.isMonitoring());
    EXPECT_FALSE(client.snapshot().isRecording);
    EXPECT_EQ(events->named(QStringLiteral("audio_input_stalled_restart_failed")).size(), 1u);
    // Nothing more is appended while paused; the audio so far is still there.
    EXPECT_FALSE(input->deliver(loud()));
    const QByteArray pcm = client.finishSegment();
    EXPECT_EQ(pcm.size(), 2 * 3200);
    const auto finish = events->named(QStringLiteral("segment_finish"));
    // The clock moved 2 s between begin and finish, and the pause does not reset the duration.
    EXPECT_EQ(finish.back().value(QStringLiteral("duration_ms")), QStringLiteral("2000.0"));
    client.stopMonitoring(); // paused: nothing to stop
}

TEST_F(CaptureClient, DigitalSilenceRebuildsOnce)
{
    ASRClient client(input, &clock);
    std::atomic<int> kept = 0;
    client.setOnPCMFrameCaptured([&](const QByteArray&) { ++kept; });
    client.startMonitoring();
    client.beginSegment();
    // Each chunk is handled before the clock moves on.
    auto silentAfter = [&](double seconds) {
        clock.advance(seconds);
        // Read before delivering, as the callback may count the chunk before deliver returns and
        // the wait would then never be met.
        const int before = kept;
        // A failed ASSERT leaves only this lambda, not the test around it.
        ASSERT_TRUE(input->deliver(constantPcm(1601, 0)));
        ASSERT_TRUE(waitUntil([&] { return kept > before; }));
    };
    silentAfter(0.5); // starts the silent stretch
    // The stretch counts from the first silent chunk, not from beginSegment, so it is 1.7 s long
    // here and not yet enough.
    silentAfter(1.7);
    EXPECT_TRUE(events->named(QStringLiteral("audio_silent_input_restart")).empty());
    silentAfter(0.2);
    ASSERT_TRUE(waitUntil([&] {
        return events->named(QStringLiteral("audio_silent_input_restart_succeeded")).size() == 1;
    }));
    // 1.7 s + 0.2 s = 1.9 s of silence sets off the rebuild.
    EXPECT_EQ(events->named(QStringLiteral("audio_silent_input_restart"))[0].value(
                  QStringLiteral("silent_ms")),
              QStringLiteral("1900.0"));
    // Six more seconds of silence, far beyond what set off the first rebuild, must not cause a
    // second one in this segment.
    silentAfter(3.0);
    silentAfter(3.0);
    EXPECT_EQ(events->named(QStringLiteral("audio_silent_input_restart")).size(), 1u);
    // All five silent chunks are kept, those from before the rebuild included.
    EXPECT_EQ(client.finishSegment().size(), 5 * 3200);
}

// One thread keeps delivering while the other opens and closes 200 segments, so chunks arrive
// around every begin, finish and discard.
TEST_F(CaptureClient, SegmentOperationsRaceTheAudioCallbackSafely)
{
    ASRClient client(input, &clock);
    client.startMonitoring();
    std::atomic<bool> stop = false;
    std::atomic<qint64> forwarded = 0;
    client.setOnPCMFrameCaptured([&](const QByteArray& chunk) { forwarded += chunk.size(); });
    std::thread producer([&] {
        // 161 samples leave 160 after conversion, which makes 320 bytes per chunk.
        const QByteArray chunk = loud(161);
        while (!stop) {
            input->deliver(chunk);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    qint64 kept = 0;
    for (int i = 0; i < 200; ++i) {
        client.beginSegment();
        (void)client.snapshot();
        if (i % 3 == 0)
            client.discardSegment();
        else
            kept += client.finishSegment().size();
    }
    stop = true;
    // The thread uses this function's locals by reference and has to end before they go; a
    // std::thread destroyed while joinable would also terminate the program.
    producer.join();
    client.stopMonitoring();
    // A remainder would mean that a segment boundary had cut a chunk in two.
    EXPECT_EQ(kept % 320, 0);
    // Not an equality: chunks of discarded segments are forwarded as well, but are not added to
    // kept.
    EXPECT_GE(forwarded.load(), kept);
}
