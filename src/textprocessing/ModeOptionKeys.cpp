/*
 * Defines each output-mode option once as a static object and connects it to the application
 * settings. Reads ask the settings first and then use the option's default; writes go straight to
 * the settings under the option's key. all() exposes the same objects by address, so walking the
 * table and naming an option directly see the same definition.
 */
#include "textprocessing/ModeOptionKeys.h"

#include "platform/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace velliper {

using M = VoiceOutputMode;

// The Chinese strings are the option values themselves, not lookup keys for a translation, so
// rewording one leaves settings stored earlier with the former text.
const ModeOptionKey ModeOptionKeys::speakQuickStyle {
    u"mode.speak.quickStyle"_s, M::OralTranscript, u"自定义"_s, {}};
const ModeOptionKey ModeOptionKeys::speakFillerRetention {
    u"mode.speak.fillerRetention"_s,
    M::OralTranscript,
    u"全部保留"_s,
    {u"全部删除"_s, u"全部保留"_s, u"保留但缩减"_s}};
const ModeOptionKey ModeOptionKeys::speakDisfluencyCorrection {
    u"mode.speak.disfluencyCorrection"_s, M::OralTranscript, u"纠正"_s, {u"纠正"_s, u"不纠正"_s}};
const ModeOptionKey ModeOptionKeys::speakPunctuationPreference {
    u"mode.speak.punctuationPreference"_s,
    M::OralTranscript,
    u"正常用"_s,
    {u"正常用"_s, u"咆哮派"_s, u"不用"_s}};
const ModeOptionKey ModeOptionKeys::speakSeparator {u"mode.speak.separator"_s,
                                                    M::OralTranscript,
                                                    u"标准标点"_s,
                                                    {u"标准标点"_s, u"空格"_s, u"换行"_s}};
const ModeOptionKey ModeOptionKeys::speakEnding {
    u"mode.speak.ending"_s,
    M::OralTranscript,
    u"标准标点"_s,
    {u"标准标点"_s, u"半省略号…"_s, u"省略号……"_s, u"不加标点"_s}};
const ModeOptionKey ModeOptionKeys::cleanStyle {u"mode.clean.style"_s,
                                                M::WrittenCleanup,
                                                u"专业正式"_s,
                                                {u"专业正式"_s, u"亲和自然"_s, u"简洁干练"_s}};
const ModeOptionKey ModeOptionKeys::translationStyle {
    u"mode.translation.style"_s, M::Translation, u"口语化"_s, {u"口语化"_s, u"书面化"_s}};
const ModeOptionKey ModeOptionKeys::writingTemplate {
    u"mode.writing.template"_s,
    M::AIWriting,
    u"AI写作指令"_s,
    {u"AI写作指令"_s, u"AI沟通指令"_s, u"AI画图指令"_s, u"AI生视频指令"_s, u"邮件"_s, u"小红书"_s,
     u"微博"_s, u"朋友圈"_s, u"工作汇报"_s, u"通知"_s, u"自定义"_s}};
// Having no default, instead of an empty one, lets value() tell a template that was never stored
// from one stored as text.
const ModeOptionKey ModeOptionKeys::writingCustomTemplate {
    u"mode.writing.customTemplate"_s, M::AIWriting, std::nullopt, {}};

const std::array<const ModeOptionKey*, 10>& ModeOptionKeys::all()
{
    // Built on the first call from addresses alone. The size 10 is repeated here and in the
    // header: an eleventh pointer would not compile, while dropping one without changing the size
    // would leave a null pointer at the end.
    static const std::array<const ModeOptionKey*, 10> keys {
        &speakQuickStyle,
        &speakFillerRetention,
        &speakDisfluencyCorrection,
        &speakPunctuationPreference,
        &speakSeparator,
        &speakEnding,
        &cleanStyle,
        &translationStyle,
        &writingTemplate,
        &writingCustomTemplate,
    };
    return keys;
}

std::optional<QString> ModeOptionKey::value() const
{
    // A stored string is returned without checking it against offeredValues, so a value that is
    // not on offer still comes back. An empty string from the settings counts as stored and hides
    // the default.
    if (auto stored = UserDefaults::standard().string(key))
        return stored;
    return defaultValue;
}

void ModeOptionKey::setValue(const std::optional<QString>& value) const
{
    // An invalid QVariant stands for removal, which differs from a QVariant holding an empty
    // string. After a removal value() gives the default again.
    UserDefaults::standard().set(key, value ? QVariant(*value) : QVariant());
}

} // namespace velliper
