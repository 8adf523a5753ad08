/*
 * Maps alternative names of a target language to one spelling; normalising a result again leaves
 * it unchanged, as no output is itself an alias.
 */
#include "core/TranslationTargetLanguage.h"

using namespace Qt::StringLiterals;

namespace velliper::TranslationTargetLanguage {

QString normalized(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == u"English")
        return u"英语"_s;
    if (trimmed == u"粤语")
        return u"粤语（繁）"_s;
    if (trimmed == u"闽南语")
        return u"闽南语（简）"_s;
    return trimmed;
}

} // namespace velliper::TranslationTargetLanguage
