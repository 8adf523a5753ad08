#pragma once

#include "core/RawValueEnum.h"
#include "textprocessing/LocalHotwordPair.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

namespace velliper {

// The characters of a text (extended grapheme clusters) as written, with the key each is compared
// by (its canonically composed form), so that canonically equivalent characters are equal.
class CharacterList
{
public:
    CharacterList() = default;
    explicit CharacterList(const QString& text);

    qsizetype size() const { return m_characters.size(); }
    const QString& at(qsizetype index) const { return m_characters[index]; }
    bool equal(qsizetype index, const CharacterList& other, qsizetype otherIndex) const
    {
        return m_keys[index] == other.m_keys[otherIndex];
    }
    // The characters [from, to) as one text; bounds are clamped.
    QString text(qsizetype from, qsizetype to) const;

private:
    QStringList m_characters;
    QStringList m_keys;
};

// The local rules that judge a user's correction of a typed text: whether it is a plausible fix of
// a recognition error and which pair (pattern, replacement) it says. Pure functions of their
// arguments; any thread. Counts and positions are in characters (grapheme clusters). "Han" means
// a scalar in U+4E00-U+9FFF here (the recall planner's Ideographic property is another rule).
namespace LocalHotwordRules {

enum class EditedSnapshotRejectionReason { Empty, NoChange, NoHan, PinyinLike, NoValidDiff };

struct DiffRange
{
    qsizetype sourceStart = 0;
    qsizetype sourceEnd = 0;
    qsizetype targetStart = 0;
    qsizetype targetEnd = 0;
    bool operator==(const DiffRange&) const = default;
};

struct SentenceSample
{
    QString from; // the changed original text, possibly widened by Han neighbours
    QString to; // the matching edited text
    QString originalSentence;
    QString editedSentence;
    bool operator==(const SentenceSample&) const = default;
};

// Either the sample to upload or the reason not to.
using UploadDecision = std::variant<SentenceSample, EditedSnapshotRejectionReason>;

using TextPair = std::pair<QString, QString>;

// A character with a scalar in U+4E00-U+9FFF.
bool isHan(const QString& character);
// One of the 20 scalars of "，。！？；：,.!?;:()（）[]【】".
bool containsSentencePunctuation(const QString& text);
bool isAllASCIIAlpha(const QString& text);
// U+00A0 becomes a space, then white space and line ends are trimmed.
QString normalized(const QString& text);

// Common prefix, then common suffix not overlapping it; both starts are equal.
DiffRange diffRange(const CharacterList& source, const CharacterList& target);
// The edited side of the change, trimmed.
QString targetDifference(const QString& original, const QString& edited);

bool isValidHotwordToken(const QString& token, qsizetype maxLength);
// One Han character replaced by one, widened by Han neighbours to at most 5 characters.
std::optional<TextPair> expandSingleHanEdit(const CharacterList& source,
                                            const CharacterList& target, qsizetype sourceStart,
                                            qsizetype sourceEnd, qsizetype targetStart,
                                            qsizetype targetEnd);
// The one pair the edit says, or none (an empty list).
QList<LocalHotwordPair> extractPairs(const QString& original, const QString& edited,
                                     qsizetype maxTokenLength);

bool isFullySegmentablePinyin(const QString& text);
bool isContinuousPinyin(const QString& text);
// Letters an input method is composing: lower-case pinyin, apostrophes and inner spaces.
bool isLikelyPinyinInput(const QString& text);
bool isBlockedPinyinDifference(const QString& text);

QString leadingHanRun(const QString& text);
std::optional<TextPair>
expandNoisyHanReplacementForSample(const CharacterList& source, const CharacterList& target,
                                   qsizetype sourceStart, qsizetype targetStart,
                                   const QString& sourceMiddle, const QString& targetMiddle);
// The sentence (up to and including its boundary character) around [start, end), trimmed.
QString sentenceAroundChange(const QString& text, qsizetype start, qsizetype end);
std::optional<SentenceSample> buildSentenceSample(const QString& original, const QString& edited);
// The gate in front of the extraction request; maxTokenLength has no influence.
UploadDecision uploadDecision(const QString& original, const QString& edited,
                              qsizetype maxTokenLength);

} // namespace LocalHotwordRules

template<>
struct RawValueTable<LocalHotwordRules::EditedSnapshotRejectionReason>
{
    using E = LocalHotwordRules::EditedSnapshotRejectionReason;
    static constexpr std::array entries {
        RawValueEntry<E> {E::Empty, u"empty"},
        RawValueEntry<E> {E::NoChange, u"noChange"},
        RawValueEntry<E> {E::NoHan, u"noHan"},
        RawValueEntry<E> {E::PinyinLike, u"pinyinLike"},
        RawValueEntry<E> {E::NoValidDiff, u"noValidDiff"},
    };
};

} // namespace velliper
