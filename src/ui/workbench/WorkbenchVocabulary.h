#pragma once

#include "core/VoiceOutputMode.h"

#include <QString>
#include <QStringList>

#include <array>

namespace velliper {

struct ModeOptionKey;

// The fixed vocabulary of the voice-mode workbench: the mode cards with their option groups, the
// target languages, the writing templates and the titles of the modes. Pure data, any thread.
namespace WorkbenchVocabulary {

// The settings key of the translation target, the one option group kept in the app-group suite.
inline constexpr QStringView translationTargetKey = u"keyboard.settings.translationTargetLanguage";
inline constexpr QStringView customTemplateName = u"自定义";

struct OptionGroup
{
    const char16_t* title;
    // The mode option the chips write; nullptr for the translation target.
    const ModeOptionKey* option;
};

struct ModeCard
{
    VoiceOutputMode mode;
    const char16_t* title;
    const char16_t* description;
    QList<OptionGroup> groups; // empty for the writing card, which shows its templates
};

const QList<ModeCard>& modeCards();

// The 18 target languages and the 11 writing templates, in the order offered.
const QStringList& translationTargetLanguages();
const QStringList& writingTemplates();

// "直说", "整理", "翻译", "写作"; any other raw value shows "直说".
QString modeTitle(const QString& rawMode);

} // namespace WorkbenchVocabulary

} // namespace velliper
