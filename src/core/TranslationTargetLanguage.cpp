#include "core/TranslationTargetLanguage.h"

namespace velliper::TranslationTargetLanguage {

QString normalized(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == u"English")
        return QStringLiteral("英语");
    if (trimmed == u"粤语")
        return QStringLiteral("粤语（繁）");
    if (trimmed == u"闽南语")
        return QStringLiteral("闽南语（简）");
    return trimmed;
}

} // namespace velliper::TranslationTargetLanguage
