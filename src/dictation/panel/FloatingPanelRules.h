#pragma once

#include "core/VoiceOutputMode.h"

#include <QFont>
#include <QString>

#include <chrono>
#include <optional>

namespace velliper {

// The floating panel's texts and timings, pure.

// "直说", "整理", "翻译", "写作".
QString panelModeTitle(VoiceOutputMode mode);
// "正在转写中", "正在整理中", "正在翻译中", "正在写作中".
QString panelProcessingText(VoiceOutputMode mode);

// A note of failure: it contains "未识别到内容", "未识别可用语音", "失败" or "超时".
bool isFailureNote(const QString& note);
// How long a result stays: 1.2 s for a note of failure, else 0.35 s (also for no note or a blank
// one).
std::chrono::milliseconds panelAutoHideDelay(const std::optional<QString>& note);

// "已识别“" + word + "”".
QString hotwordToastText(const QString& word);
// A panel's width for one line of `text`: its width in `font` plus 78, rounded up, kept within
// 220 and 420.
qreal panelWidthForText(const QString& text, const QFont& font);
// The toast panel's width for `word`: the panel's width for the toast text.
qreal hotwordToastPanelWidth(const QString& word, const QFont& font);

// The recovery panel's preview line: the trimmed preview when there is one, else the trimmed text
// in curly quotes, cut to its first 14 characters (user-perceived) and "..." when longer; empty
// when both are blank.
QString recoveryPreviewText(const QString& preview, const QString& text);

// The processing and done capsules' note: the note, or "处理中" when it is empty.
QString capsuleStatusText(const QString& statusNote);

} // namespace velliper
