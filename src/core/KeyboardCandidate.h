#pragma once

#include "core/RawValueEnum.h"

#include <QList>
#include <QString>

#include <functional>

namespace velliper {

enum class KeyboardLanguage {
    Chinese,
    English,
};

template<>
struct RawValueTable<KeyboardLanguage>
{
    static constexpr std::array entries {
        RawValueEntry<KeyboardLanguage> {KeyboardLanguage::Chinese, u"chinese"},
        RawValueEntry<KeyboardLanguage> {KeyboardLanguage::English, u"english"},
    };
};

enum class KeyboardLayoutMode {
    NineKey,
    TwentySixKey, // full QWERTY
};

template<>
struct RawValueTable<KeyboardLayoutMode>
{
    static constexpr std::array entries {
        RawValueEntry<KeyboardLayoutMode> {KeyboardLayoutMode::NineKey, u"nineKey"},
        RawValueEntry<KeyboardLayoutMode> {KeyboardLayoutMode::TwentySixKey, u"twentySixKey"},
    };
};

// Where a candidate came from; travels as its raw string.
enum class KeyboardCandidateSource {
    FavoriteShortcut,
    UserPhrase,
    LearnedComposition,
    Prediction,
    LexiconExact,
    LexiconInitials,
    LexiconSegmented,
    QwertyCorrection,
    Fuzzy,
};

template<>
struct RawValueTable<KeyboardCandidateSource>
{
    using S = KeyboardCandidateSource;
    static constexpr std::array entries {
        RawValueEntry<S> {S::FavoriteShortcut, u"favoriteShortcut"},
        RawValueEntry<S> {S::UserPhrase, u"userPhrase"},
        RawValueEntry<S> {S::LearnedComposition, u"learnedComposition"},
        RawValueEntry<S> {S::Prediction, u"prediction"},
        RawValueEntry<S> {S::LexiconExact, u"lexiconExact"},
        RawValueEntry<S> {S::LexiconInitials, u"lexiconInitials"},
        RawValueEntry<S> {S::LexiconSegmented, u"lexiconSegmented"},
        RawValueEntry<S> {S::QwertyCorrection, u"qwertyCorrection"},
        RawValueEntry<S> {S::Fuzzy, u"fuzzy"},
    };
};

// One entry of the input method's candidate bar. Equal only when every field is equal.
struct KeyboardCandidate
{
    QString id;
    QString text; // committed when chosen
    QString displayText; // shown in the candidate bar, see compactDisplayText
    KeyboardCandidateSource source = KeyboardCandidateSource::UserPhrase;
    QString matchedTrigger;
    QString consumedPinyin;
    qint64 priority = 0;
    qint64 usageCount = 0;
    qint64 scoreBias = 0;
    qint64 lexiconOrder = 0;
    qint64 engineRank = 0;
    bool isCompleteMatch = false;

    // Texts of 19 or more user-perceived characters become the first 10, "..." and the last 5.
    static QString compactDisplayText(const QString& text);

    friend bool operator==(const KeyboardCandidate&, const KeyboardCandidate&) = default;
};

size_t qHash(const KeyboardCandidate& candidate, size_t seed = 0) noexcept;

// One page of the candidate bar.
struct CandidateGroup
{
    qint64 index = 0;
    QList<KeyboardCandidate> candidates;

    friend bool operator==(const CandidateGroup&, const CandidateGroup&) = default;
};

} // namespace velliper

template<>
struct std::hash<velliper::KeyboardCandidate>
{
    size_t operator()(const velliper::KeyboardCandidate& candidate) const noexcept
    {
        return velliper::qHash(candidate);
    }
};
