/*
 * Holds the texts of the workbench modes and ties their option groups to the settings keys they
 * edit. The card and language lists are function-local statics, built on first use and returned by
 * reference, so callers share one copy. modeTitle() searches the same cards instead of keeping
 * titles of its own.
 */
#include "ui/workbench/WorkbenchVocabulary.h"

#include "textprocessing/ModeOptionKeys.h"

using namespace Qt::Literals::StringLiterals;

namespace velliper::WorkbenchVocabulary {

const QList<ModeCard>& modeCards()
{
    static const QList<ModeCard> cards {
        {VoiceOutputMode::OralTranscript,
         u"直说",
         u"保留原话，只整理标点和语序",
         {
             {u"口误纠正", &ModeOptionKeys::speakDisfluencyCorrection},
             {u"句间分隔", &ModeOptionKeys::speakSeparator},
             {u"句末结尾", &ModeOptionKeys::speakEnding},
             {u"问号与感叹号偏好", &ModeOptionKeys::speakPunctuationPreference},
             {u"语气词保留", &ModeOptionKeys::speakFillerRetention},
         }},
        {VoiceOutputMode::WrittenCleanup,
         u"整理",
         u"让表达更清晰、更具结构化",
         {{u"风格", &ModeOptionKeys::cleanStyle}}},
        {VoiceOutputMode::Translation,
         u"翻译",
         u"直接输出目标语言",
         {{u"风格", &ModeOptionKeys::translationStyle}, {u"目标语言", nullptr}}},
        {VoiceOutputMode::AIWriting, u"写作", u"根据你的想法，生成完整文本", {}},
    };
    return cards;
}

const QStringList& translationTargetLanguages()
{
    static const QStringList languages {
        u"英语"_s,         u"日语"_s,       u"韩语"_s,   u"法语"_s,     u"西班牙语"_s,
        u"德语"_s,         u"葡萄牙语"_s,   u"俄语"_s,   u"意大利语"_s, u"阿拉伯语"_s,
        u"广东话（简）"_s, u"粤语（繁）"_s, u"上海话"_s, u"四川话"_s,   u"东北话"_s,
        u"闽南语（简）"_s, u"台语（繁）"_s, u"河南话"_s,
    };
    return languages;
}

const QStringList& writingTemplates()
{
    return ModeOptionKeys::writingTemplate.offeredValues;
}

QString modeTitle(const QString& rawMode)
{
    // Compares raw values, so a stored string can be passed in without being parsed first. A mode
    // that matches no card falls through to the first one, so the OralTranscript card must stay at
    // the head of the list.
    for (const ModeCard& card : modeCards()) {
        if (rawValue(card.mode) == rawMode)
            return QString::fromUtf16(card.title);
    }
    return QString::fromUtf16(modeCards().first().title);
}

} // namespace velliper::WorkbenchVocabulary
