/*
 * Turns a mode, a note or a word into the strings, delays and widths the panel draws with, keeping
 * no state between calls. Mode texts come from one table searched by value, and the toast's width
 * is measured on the same string that the toast shows.
 */
#include "dictation/panel/FloatingPanelRules.h"

#include "foundation/Text.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

struct ModeTexts
{
    VoiceOutputMode mode;
    const char16_t* title;
    const char16_t* processing;
};

constexpr ModeTexts kModeTexts[] = {
    {VoiceOutputMode::OralTranscript, u"直说", u"正在转写中"},
    {VoiceOutputMode::WrittenCleanup, u"整理", u"正在整理中"},
    {VoiceOutputMode::Translation, u"翻译", u"正在翻译中"},
    {VoiceOutputMode::AIWriting, u"写作", u"正在写作中"},
};

const ModeTexts& textsOf(VoiceOutputMode mode)
{
    for (const ModeTexts& texts : kModeTexts) {
        if (texts.mode == mode)
            return texts;
    }
    // A mode without a row gets the first row's texts, so callers always receive a valid entry.
    return kModeTexts[0];
}

} // namespace

QString panelModeTitle(VoiceOutputMode mode)
{
    return QString::fromUtf16(textsOf(mode).title);
}

QString panelProcessingText(VoiceOutputMode mode)
{
    return QString::fromUtf16(textsOf(mode).processing);
}

bool isFailureNote(const QString& note)
{
    // Matching is by substring, so a longer note such as "转写失败" counts as a failure too.
    for (const QString& failure : {u"未识别到内容"_s, u"未识别可用语音"_s, u"失败"_s, u"超时"_s}) {
        if (note.contains(failure))
            return true;
    }
    return false;
}

std::chrono::milliseconds panelAutoHideDelay(const std::optional<QString>& note)
{
    using std::chrono::milliseconds;
    // A missing note becomes an empty string, which contains no failure word and so gets the short
    // delay.
    const QString trimmed = note ? note->trimmed() : QString();
    return milliseconds(isFailureNote(trimmed) ? 1200 : 350);
}

QString hotwordToastText(const QString& word)
{
    return u"已识别\u201C"_s + word + u"\u201D"_s;
}

qreal panelWidthForText(const QString& text, const QFont& font)
{
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // A text 200.3 wide gives 278.3, rounded up to 279; one of 100 gives 178, raised to 220; one
    // of 400 gives 478, cut to 420. Beyond 342 the text no longer gets its full 78 of extra room.
    return std::min<qreal>(std::max<qreal>(std::ceil(textWidth + 78), 220), 420);
}

qreal hotwordToastPanelWidth(const QString& word, const QFont& font)
{
    return panelWidthForText(hotwordToastText(word), font);
}

QString recoveryPreviewText(const QString& preview, const QString& text)
{
    const QString trimmedPreview = preview.trimmed();
    if (!trimmedPreview.isEmpty())
        return trimmedPreview;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    constexpr qsizetype limit = 14;
    // The limit is inclusive: 14 characters stay whole, 15 become the first 14 and "...".
    if (graphemeCount(trimmed) > limit)
        return u"\u201C"_s + graphemePrefix(trimmed, limit) + u"...\u201D"_s;
    return u"\u201C"_s + trimmed + u"\u201D"_s;
}

QString capsuleStatusText(const QString& statusNote)
{
    return statusNote.isEmpty() ? u"处理中"_s : statusNote;
}

} // namespace velliper
