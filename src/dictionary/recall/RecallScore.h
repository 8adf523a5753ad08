#pragma once

#include <QtGlobal>

namespace velliper {

class DictionaryEntry;

namespace recall {

struct TermFeatures;
class TextContext;

inline constexpr qint64 kLatinPoints = 1100;
inline constexpr qint64 kPhoneticPoints = 1000;
inline constexpr qint64 kTokenPoints = 90;
inline constexpr qint64 kHandMadePoints = 140;
inline constexpr qint64 kMaxPriorityPoints = 120;
inline constexpr qint64 kMaxUsagePoints = 80;

// The score of an entry whose term has these features against a folded text; 0 when the entry
// is not recalled, never negative. Latin letters of the term in the text (directly or spoken as
// syllables), its Chinese part by sound and shared whole words are the evidence; a term that
// stands in the text and resembles nothing else there scores 0. Evidence then gains the
// hand-made, priority and usage points.
qint64 score(const DictionaryEntry& entry, const TermFeatures& features, TextContext& text);

} // namespace recall
} // namespace velliper
