/*
 * Checks how recorded PCM is shortened before an upload and how the upload itself is put together.
 * The trimming tests build signals from whole 320-sample frames, so expected sizes and seconds
 * follow from frame counts. The body tests compare the WAV wrapper and the multipart form byte for
 * byte. The rest pin down which error replies yield a message and how the timeout depends on the
 * recording's length.
 */
#include "speech/UploadPreprocessing.h"

#include "PcmTestSignals.h"
#include "RecordedSpeechEvents.h"
#include "speech/RecognitionUploadBody.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;

namespace {

QByteArray speech(int frames)
{
    // At 16 kHz, 320 samples are one 20 ms frame of 640 bytes, so 50 frames make one second.
    return tonePcm(320 * frames, 9000, 300);
}

} // namespace

TEST(UploadPreprocessing, EmptyInputGivesZerosAndNoEvent)
{
    const auto result = preprocessPCMForASR({});
    EXPECT_TRUE(result.processedPCM.isEmpty());
    EXPECT_EQ(result.originalSeconds, 0.0);
    EXPECT_FALSE(result.applied);
    EXPECT_TRUE(RecordedSpeechEvents().events().empty());
}

TEST(UploadPreprocessing, ShortRecordingIsUploadedUnchanged)
{
    // 3000 samples are 6000 bytes, or 0.1875 s. The input is silent throughout, so it is not
    // loudness that keeps it from being cut.
    const QByteArray input = constantPcm(3000, 0);
    const auto result = preprocessPCMForASR(input);
    EXPECT_EQ(result.processedPCM, input);
    EXPECT_DOUBLE_EQ(result.originalSeconds, 6000 / 32000.0);
    EXPECT_DOUBLE_EQ(result.processedSeconds, result.originalSeconds);
    EXPECT_FALSE(result.applied);
    EXPECT_TRUE(RecordedSpeechEvents().events().empty());
}

TEST(UploadPreprocessing, LongPauseIsCompressedAndReported)
{
    // 50 + 100 + 150 frames are 300, or 6.000 s; without the 74 dropped ones 226 remain, or 4.520
    // s.
    const QByteArray input = speech(50) + constantPcm(320 * 100, 2) + speech(150);
    const auto result = preprocessPCMForASR(input);
    // 100 quiet frames keep 26: 74 frames (1.48 s) go.
    EXPECT_EQ(result.processedPCM.size(), input.size() - 74 * 640);
    EXPECT_NEAR(result.savedSeconds, 1.48, 1e-9);
    EXPECT_TRUE(result.applied);
    const auto headers = result.telemetryHeaders();
    EXPECT_EQ(headers.value(QStringLiteral("X-Velliper-ASR-Trim-Original-Seconds")),
              QStringLiteral("6.000"));
    EXPECT_EQ(headers.value(QStringLiteral("X-Velliper-ASR-Trim-Processed-Seconds")),
              QStringLiteral("4.520"));
    EXPECT_EQ(headers.value(QStringLiteral("X-Velliper-ASR-Trim-Saved-Seconds")),
              QStringLiteral("1.480"));
    EXPECT_EQ(headers.value(QStringLiteral("X-Velliper-ASR-Trim-Applied")), QStringLiteral("1"));
    // The saving is only known to within 1e-9 of 1.48, so the result's own value goes into this
    // exact comparison.
    EXPECT_EQ(result.metrics(), (TrimMetrics {6.0, 4.52, result.savedSeconds, true}));
}

TEST(UploadPreprocessing, SavingOfExactlyTenMillisecondsIsNotApplied)
{
    TrimResult result;
    result.originalSeconds = 1.01;
    result.processedSeconds = 1.0;
    // Set as a literal, since 1.01 - 1.0 in doubles comes out slightly above 0.01 and would pass
    // the strict comparison below.
    result.savedSeconds = 0.01;
    result.applied = result.savedSeconds > 0.01;
    EXPECT_EQ(result.telemetryHeaders().value(QStringLiteral("X-Velliper-ASR-Trim-Applied")),
              QStringLiteral("0"));
}

TEST(UploadPreprocessing, PauseLengthsAreRaisedToTheirFloors)
{
    struct Case
    {
        double minimumSilence, keepPause, minimumPause, keep, activity;
    };
    // The floors are 900 ms for the minimum pause and 520 ms for the kept part. The activity pause
    // matches the smaller of the two results: 520 of 520 and 900, 700 of 700 and 1200, 900 of 1000
    // and 900.
    for (const auto& c : {Case {260, 300, 900, 520, 520}, Case {1200, 700, 1200, 700, 700},
                          Case {100, 1000, 900, 1000, 900}}) {
        const auto config
            = uploadPauseCompressionConfig({.frameMilliseconds = 20,
                                            .minimumSilenceMilliseconds = c.minimumSilence,
                                            .keepPauseMilliseconds = c.keepPause,
                                            .amplitudeThreshold = 620});
        EXPECT_EQ(config.minimumPauseMs, c.minimumPause);
        EXPECT_EQ(config.keepPauseMs, c.keep);
        EXPECT_EQ(config.activityPauseMs, c.activity);
        EXPECT_EQ(config.tailProtectionMs, 2500);
    }
}

TEST(UploadBody, WavHeaderLayout)
{
    const QByteArray pcm("\x01\x02\x03\x04", 4);
    const auto wav = wrapPCMasWAV(pcm);
    ASSERT_TRUE(wav);
    // Numbers are little-endian: 0x28 is 40, the 36 header bytes after this field plus 4 of audio.
    // Then come a 16-byte format chunk, PCM, one channel, 16000 Hz, 32000 bytes per second, 2
    // bytes per sample and 16 bits. The explicit lengths keep the zero bytes from ending the
    // strings.
    const QByteArray expected = QByteArray("RIFF") + QByteArray("\x28\x00\x00\x00", 4)
        + QByteArray("WAVEfmt ") + QByteArray("\x10\x00\x00\x00\x01\x00\x01\x00", 8)
        + QByteArray("\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00", 12) + QByteArray("data")
        + QByteArray("\x04\x00\x00\x00", 4) + pcm;
    EXPECT_EQ(*wav, expected);
    // Empty audio still gives a header: 12 bytes of RIFF, 24 of format and 8 of data chunk.
    EXPECT_EQ(wrapPCMasWAV({})->size(), 44);
}

TEST(UploadBody, MultipartLayout)
{
    // The zero byte inside the payload shows that the body is built by length and not as a C
    // string.
    const QByteArray body = makeMultipart(QByteArray("WAV\x00!", 5), QStringLiteral("Boundary-X"));
    EXPECT_EQ(
        body,
        QByteArray("--Boundary-X\r\n"
                   "Content-Disposition: form-data; name=\"audio\"; filename=\"audio.wav\"\r\n"
                   "Content-Type: audio/wav\r\n\r\n")
            + QByteArray("WAV\x00!", 5) + QByteArray("\r\n--Boundary-X--\r\n"));
    const QRegularExpression boundary(
        QStringLiteral("^Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(boundary.match(makeMultipartBoundary()).hasMatch());
    EXPECT_NE(makeMultipartBoundary(), makeMultipartBoundary());
}

TEST(UploadBody, ErrorDetailIsTrimmedAndOptional)
{
    // In the raw strings \n is a JSON escape, so it becomes a newline only after parsing and is
    // then trimmed. A blank detail counts as missing, not as an empty message.
    const std::vector<std::pair<QByteArray, std::optional<QString>>> table = {
        {R"({"detail":"  套餐已用完 \n"})", QStringLiteral("套餐已用完")},
        {R"({"detail":"   "})", std::nullopt},
        {R"({"detail":null})", std::nullopt},
        {R"({"detail":42})", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, expected] : table)
        EXPECT_EQ(errorDetail(body), expected) << body.constData();
}

TEST(UploadBody, RequestTimeoutGrowsWithLongRecordings)
{
    EXPECT_EQ(recognitionUploadTimeout(3).count(), 90.0);
    // 30 still gets the minimum of 90; the 30 beyond it add 60.
    EXPECT_EQ(recognitionUploadTimeout(30).count(), 90.0);
    EXPECT_EQ(recognitionUploadTimeout(60).count(), 150.0);
}
