/*
 * Checks the value types that recognition hands around: when two errors or results count as equal,
 * and which text an error shows to the user. Errors that carry a detail compare it as well, even
 * where the displayed text leaves it out. The error tests also pin the difference between the
 * domain used inside the program and the one written to diagnostics.
 */
#include "speech/RecognitionTypes.h"

#include "support/PrintQString.h"

#include <gtest/gtest.h>

using namespace velliper;

TEST(RecognitionTypes, StreamingServerErrorsCompareCodeAndMessage)
{
    const auto a = ASRStreamingError::server(QStringLiteral("stream_error"), QStringLiteral("a"));
    const auto b = ASRStreamingError::server(QStringLiteral("stream_error"), QStringLiteral("b"));
    // The code is the same in both, so the message alone must make them differ.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a
                == ASRStreamingError::server(QStringLiteral("stream_error"), QStringLiteral("a")));
    EXPECT_TRUE(ASRStreamingError(ASRStreamingError::Case::Timeout)
                == ASRStreamingError(ASRStreamingError::Case::Timeout));
    EXPECT_FALSE(ASRStreamingError(ASRStreamingError::Case::Timeout)
                 == ASRStreamingError(ASRStreamingError::Case::ReadyTimeout));
}

TEST(RecognitionTypes, ResultsDifferByOnePcmByteOrByTrimMetricsPresence)
{
    ASRResult a {QStringLiteral("你好"), 1.5, TrimMetrics {2, 1.5, 0.5, true},
                 QByteArray("\x01\x02", 2)};
    ASRResult b = a;
    EXPECT_EQ(a, b);
    // Writing through the index detaches Qt's shared buffer, so a keeps its 0x02 while b gets
    // 0x03.
    b.processedPCM[1] = 0x03;
    EXPECT_NE(a, b);
    // Starts again from an equal copy, so that the missing metrics are the sole difference.
    b = a;
    b.trimMetrics.reset();
    EXPECT_NE(a, b);
}

TEST(RecognitionTypes, ASRErrorDescriptions)
{
    using C = ASRError::Case;
    // The quota detail does not appear in the description, and a status of 0 is printed like any
    // other number.
    const std::vector<std::pair<ASRError, QString>> table = {
        {ASRError::quotaInsufficient(QStringLiteral("套餐已用完")), QStringLiteral("可用时长不足")},
        {ASRError::serverError(503), QStringLiteral("识别失败：HTTP 503")},
        {ASRError::serverError(0), QStringLiteral("识别失败：HTTP 0")},
        {ASRError(C::EmptyResult), QStringLiteral("未识别到内容")},
        {ASRError(C::EmptyAudioCapture), QStringLiteral("采集失败，请重试")},
        {ASRError(C::InvalidInputFormat), QStringLiteral("设备不可用，请重试")},
        {ASRError(C::ConverterUnavailable), QStringLiteral("格式不可用，请重试")},
        {ASRError(C::AudioStartTimeout), QStringLiteral("启动超时，请重试")},
        {ASRError(C::CaptureOperationTimeout), QStringLiteral("采集超时，请重试")},
        {ASRError(C::MicrophonePermissionRequired),
         QStringLiteral("未检测到麦克风，请在声音设置中选择输入设备")},
        {ASRError(C::SoundServiceUnavailable), QStringLiteral("声音服务未运行或无响应，无法录音")},
    };
    for (const auto& [error, text] : table) {
        EXPECT_EQ(error.errorDescription(), text) << error.code();
        // The program names its error by its own name; what travels to the service and into
        // stored files names it as they have always known it.
        EXPECT_EQ(error.domain(), QStringLiteral("ASRError"));
        EXPECT_EQ(describeDiagnosticError(error),
                  QStringLiteral("domain=MacASRError code=%1").arg(error.code()));
    }
    // Both show the same description, yet the differing details keep them unequal.
    EXPECT_FALSE(ASRError::quotaInsufficient(QStringLiteral("a"))
                 == ASRError::quotaInsufficient(QStringLiteral("b")));
    // The detail passed in stays out of the message, which is a fixed text.
    EXPECT_EQ(AuthSessionExpiredError(QStringLiteral("未登录")).message(),
              QStringLiteral("登录异常请重试"));
}
