/*
 * Decides whether the cleaned text or the raw transcript is shown, by looking for a request to
 * someone else that came back as a statement about oneself. Blanks are removed before the marker
 * search, so spacing in either text cannot hide a marker. The raw text wins only when both marker
 * lists point to a flip; otherwise a non-empty answer stands.
 */
#include "textprocessing/SemanticRoleFlipGuard.h"

#include "foundation/Text.h"
#include "textprocessing/TextCompaction.h"

#include <array>

namespace velliper {

namespace {

constexpr std::array<std::u16string_view, 14> kSecondPersonActionMarkers {
    u"你去", u"你做",   u"你帮", u"你把",   u"你给", u"你来", u"你先",
    u"你会", u"你可以", u"请你", u"麻烦你", u"帮我", u"给我", u"替我",
};

constexpr std::array<std::u16string_view, 11> kFirstPersonActionMarkers {
    u"我去", u"我做", u"我帮",   u"我把",   u"我给",   u"我来",
    u"我先", u"我会", u"我可以", u"我现在", u"我开始",
};

// The result follows the order of the list, not the position in the text, and views the constant
// array, so it outlives the searched string.
template<std::size_t N>
std::optional<QStringView> firstMarkerIn(const QString& text,
                                         const std::array<std::u16string_view, N>& markers)
{
    for (const auto marker : markers) {
        const QStringView view(marker.data(), qsizetype(marker.size()));
        if (text.contains(view))
            return view;
    }
    return std::nullopt;
}

} // namespace

QString SemanticRoleFlipGuard::displayOutput(const QString& rawText, const QString& processedText,
                                             VoiceOutputMode mode)
{
    const QString raw = rawText.trimmed();
    const QString processed = processedText.trimmed();
    // Checked before the mode, so an empty translation also falls back to the raw text.
    if (processed.isEmpty())
        return raw;
    if (mode == VoiceOutputMode::Translation || mode == VoiceOutputMode::AIWriting)
        return processed;
    const QString rawKey = compactText(raw);
    if (!firstMarkerIn(rawKey, kSecondPersonActionMarkers))
        return processed;
    // Compacting comes before cutting, so blanks do not use up the window.
    const QString window = graphemePrefix(compactText(processed), kWindowCharacters);
    const auto firstPerson = firstMarkerIn(window, kFirstPersonActionMarkers);
    if (!firstPerson)
        return processed;
    // "你帮我订票" answered by "我帮你订票" gives the raw text, as "我帮" is new. A raw "我帮你把票订了" already
    // holds "我帮", so its answer is kept.
    return rawKey.contains(*firstPerson) ? processed : raw;
}

} // namespace velliper
