/*
 * Asks one accessible element for its text, its selection and the unit its toolkit counts in. The
 * text and toolkit calls go through connection().request, and an empty result from it ends the
 * method with nothing, or with false in countsUtf16. Selection offsets come back unconverted, so a
 * caller needs OffsetUnits before it applies them to a QString.
 */
#include "platform/atspi/AtspiTextUnits.h"

#include "platform/atspi/AtspiElementQueries.h"

#include <algorithm>

namespace velliper::atspi {

bool countsUtf16(AtspiAccessible* object)
{
    auto& facts = connection().application(object);
    // The toolkit name is stored after the first successful request, and later calls only compare
    // it. A failed request stores nothing, so the next call asks again.
    if (!facts.toolkit) {
        // Qt answers the application interface only on its root object.
        auto name = connection().request(object, [object](GError** error) {
            GObjectPtr<AtspiAccessible> application(
                atspi_accessible_get_application(object, error));
            if (!application)
                return QString();
            return takeUtf8(atspi_accessible_get_toolkit_name(application.get(), error));
        });
        if (!name)
            return false;
        facts.toolkit = *name;
    }
    return facts.toolkit->compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0;
}

std::optional<QString> wholeText(AtspiAccessible* object, AccessibilityError* error)
{
    if (!interfacesOf(object).text) {
        if (error)
            *error = AccessibilityError::AttributeUnsupported;
        return std::nullopt;
    }
    AtspiText* text = ATSPI_TEXT(object);
    const auto count = connection().request(
        object, [text](GError** failure) { return atspi_text_get_character_count(text, failure); },
        error);
    if (!count)
        return std::nullopt;
    return connection().request(
        object,
        [text, count](GError** failure) {
            // A negative count never goes out as the end offset: -1 becomes 0, which asks for an
            // empty range.
            return takeUtf8(atspi_text_get_text(text, 0, std::max(0, *count), failure));
        },
        error);
}

std::optional<std::pair<qsizetype, qsizetype>> selectionInToolkitUnits(AtspiAccessible* object)
{
    AtspiText* text = ATSPI_TEXT(object);
    const auto selections = connection().request(
        object, [text](GError** error) { return atspi_text_get_n_selections(text, error); });
    if (!selections)
        return std::nullopt;
    // The first selection alone is used. Without one, the caret stands in as an empty range: a
    // caret at 7 gives {7, 7}.
    if (*selections > 0) {
        auto range = connection().request(
            object, [text](GError** error) { return atspi_text_get_selection(text, 0, error); });
        if (!range || !*range)
            return std::nullopt;
        const UniqueHandle<AtspiRange, g_free> owned(*range);
        // The two ends are put in ascending order, so a range reported as 9 to 4 gives {4, 9}.
        const qsizetype start = std::min(owned->start_offset, owned->end_offset);
        const qsizetype end = std::max(owned->start_offset, owned->end_offset);
        return std::pair {start, end};
    }
    const auto caret = connection().request(
        object, [text](GError** error) { return atspi_text_get_caret_offset(text, error); });
    if (!caret || *caret < 0)
        return std::nullopt;
    return std::pair<qsizetype, qsizetype> {*caret, *caret};
}

} // namespace velliper::atspi
