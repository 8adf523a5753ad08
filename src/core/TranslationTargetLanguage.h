#pragma once

#include <QString>

namespace velliper::TranslationTargetLanguage {

// The canonical spelling of a target-language name: trimmed, empty or "English" read as "英语",
// and the two dialect names carry their script. Comparisons are exact and case-sensitive.
QString normalized(const QString& name);

} // namespace velliper::TranslationTargetLanguage
