/*
 * Pins down the text forms of VoiceOutputMode, as raw strings and as JSON, and the clean-up of
 * translation target names. Modes are converted in both directions, so a change to one mapping
 * without the other is noticed. Rejected input shows up differently by route: the raw conversion
 * gives an empty optional, while JSON decoding throws.
 */
#include "core/TranslationTargetLanguage.h"
#include "core/VoiceOutputMode.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>
#include <optional>

using namespace velliper;

namespace {

// An empty mode means that the raw text must be rejected.
struct ModeCase
{
    QString raw;
    std::optional<VoiceOutputMode> mode;
};

TEST(VoiceOutputModeTest, AcceptsExactlyTheFourRawValues)
{
    // The rejected texts are near misses in case and surrounding white space, so matching must be
    // exact, with no trimming.
    const ModeCase cases[] = {
        {QStringLiteral("oralTranscript"), VoiceOutputMode::OralTranscript},
        {QStringLiteral("writtenCleanup"), VoiceOutputMode::WrittenCleanup},
        {QStringLiteral("translation"), VoiceOutputMode::Translation},
        {QStringLiteral("aiWriting"), VoiceOutputMode::AIWriting},
        {QStringLiteral("OralTranscript"), std::nullopt},
        {QStringLiteral(" oralTranscript"), std::nullopt},
        {QStringLiteral("oralTranscript\n"), std::nullopt},
        {QStringLiteral("AIWriting"), std::nullopt},
        {QStringLiteral("TRANSLATION"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("speech"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(fromRawValue<VoiceOutputMode>(c.raw), c.mode);
        // Only accepted texts have a mode to convert back; dereferencing an empty optional is
        // undefined.
        if (c.mode) {
            EXPECT_EQ(rawValue(*c.mode), c.raw);
        }
    }
}

TEST(VoiceOutputModeTest, AllCasesInOrderAndDistinctHashes)
{
    const QList<VoiceOutputMode> expected {
        VoiceOutputMode::OralTranscript, VoiceOutputMode::WrittenCleanup,
        VoiceOutputMode::Translation, VoiceOutputMode::AIWriting};
    EXPECT_EQ(allCases<VoiceOutputMode>(), expected);
    // Building the set requires a hash for the enum, and a size of four shows that no two modes
    // count as equal.
    const QSet<VoiceOutputMode> set(expected.cbegin(), expected.cend());
    EXPECT_EQ(set.size(), 4);
}

TEST(VoiceOutputModeTest, JsonFormIsTheRawString)
{
    EXPECT_EQ(toJson(VoiceOutputMode::AIWriting), QJsonValue(QStringLiteral("aiWriting")));
    const QJsonObject object {{QStringLiteral("mode"), toJson(VoiceOutputMode::AIWriting)}};
    EXPECT_EQ(QJsonDocument(object).toJson(QJsonDocument::Compact),
              QByteArray(R"({"mode":"aiWriting"})"));

    for (VoiceOutputMode mode : allCases<VoiceOutputMode>())
        EXPECT_EQ(fromJson<VoiceOutputMode>(toJson(mode)), mode);
}

TEST(VoiceOutputModeTest, JsonDecodingRejectsUnknownAndNonStrings)
{
    // Covers a wrong-case string, a number, null, and an object that merely contains a valid raw
    // value.
    const QJsonValue bad[]
        = {QJsonValue(QStringLiteral("Translation")), QJsonValue(1), QJsonValue(QJsonValue::Null),
           QJsonValue(QJsonObject {{QStringLiteral("raw"), QStringLiteral("translation")}})};
    for (const QJsonValue& value : bad) {
        try {
            fromJson<VoiceOutputMode>(value, QStringLiteral("mode"));
            // Reached only when decoding did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "decoded a value that is not a raw value";
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.code(), JsonDecodingError::DataCorrupted);
        }
    }
}

TEST(TranslationTargetLanguageTest, Normalises)
{
    // White space is trimmed before the name is looked up, so "  English \n" becomes "英语", as
    // blank input does. The lookup is case-sensitive: "ENGLISH " is only trimmed. Names already in
    // final form, such as "粤语（繁）", stay as they are, so normalising them again changes nothing.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral(""), QStringLiteral("英语")},
        {QStringLiteral("   "), QStringLiteral("英语")},
        {QStringLiteral("\n\t"), QStringLiteral("英语")},
        {QStringLiteral("English"), QStringLiteral("英语")},
        {QStringLiteral("  English \n"), QStringLiteral("英语")},
        {QStringLiteral("english"), QStringLiteral("english")},
        {QStringLiteral("ENGLISH "), QStringLiteral("ENGLISH")},
        {QStringLiteral("粤语"), QStringLiteral("粤语（繁）")},
        {QStringLiteral(" 粤语 "), QStringLiteral("粤语（繁）")},
        {QStringLiteral("闽南语"), QStringLiteral("闽南语（简）")},
        {QStringLiteral("粤语（繁）"), QStringLiteral("粤语（繁）")},
        {QStringLiteral(" 日语\n"), QStringLiteral("日语")},
        {QStringLiteral("英语"), QStringLiteral("英语")},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(TranslationTargetLanguage::normalized(input), expected);
    }
}

} // namespace
