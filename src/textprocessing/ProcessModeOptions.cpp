/*
 * Builds the JSON form of the mode options, with one nested object for each option group that is
 * set. Unset groups leave no key, so a value with nothing set gives an empty object.
 */
#include "textprocessing/ProcessModeOptions.h"

using namespace Qt::StringLiterals;

namespace velliper {

QJsonObject ProcessModeOptions::toJson() const
{
    QJsonObject object;
    if (speak) {
        object.insert(u"speak"_s,
                      QJsonObject {{u"quickStyle"_s, speak->quickStyle},
                                   {u"fillerRetention"_s, speak->fillerRetention},
                                   {u"disfluencyCorrection"_s, speak->disfluencyCorrection}});
    }
    if (clean)
        object.insert(u"clean"_s, QJsonObject {{u"style"_s, clean->style}});
    if (translation)
        object.insert(u"translation"_s, QJsonObject {{u"style"_s, translation->style}});
    if (writing) {
        QJsonObject options {{u"template"_s, writing->templateName}};
        // Tests for presence, not content: a custom template that is set but empty is still
        // written as an empty string.
        if (writing->customTemplate)
            options.insert(u"customTemplate"_s, *writing->customTemplate);
        object.insert(u"writing"_s, options);
    }
    return object;
}

} // namespace velliper
