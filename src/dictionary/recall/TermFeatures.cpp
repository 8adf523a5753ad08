/*
 * Derives what recall needs to know about a term and keeps it at two levels. recallMemoLocked
 * first tries the memo on the entry, then the map shared by entries with equal term and alias
 * text, and builds the features when both miss. Callers hold termFeatureLock() throughout;
 * building takes the character readings' lock and, inside it, the one for finals, so the locks
 * must be taken in that order.
 */
#include "dictionary/recall/TermFeatures.h"

#include "core/DictionaryPronunciationAliasCodec.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/recall/CharacterReadings.h"
#include "dictionary/recall/RecallText.h"
#include "dictionary/recall/SpokenLatinWords.h"
#include "foundation/TestHooks.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace velliper {

namespace recall {

namespace {

// Both texts belong to the key because aliases add pronunciation candidates: the same term with
// other aliases has other features.
struct FeatureKey
{
    QString term;
    QString aliasesText;
    bool operator==(const FeatureKey&) const = default;
};

struct FeatureKeyHash
{
    size_t operator()(const FeatureKey& key) const
    {
        return qHash(key.term, qHash(key.aliasesText));
    }
};

// Features by term and alias text, shared by every entry with that term. Guarded by
// termFeatureLock().
using FeatureMap
    = std::unordered_map<FeatureKey, std::shared_ptr<const TermFeatures>, FeatureKeyHash>;

// A dictionary far larger than any user's would otherwise grow the map without end.
constexpr size_t kFeatureCapacity = 200000;

FeatureMap& featureMap()
{
    static FeatureMap* map = [] {
        auto* created = new FeatureMap;
        // The callback takes the lock itself, so the reset must not run on a thread that already
        // holds it.
        registerTestReset([created] {
            std::lock_guard lock(termFeatureLock());
            created->clear();
        });
        return created;
    }();
    return *map;
}

} // namespace

// Everything is taken from the folded keyword, not the raw term, to be comparable with folded
// texts. The aliases are the exception: they are decoded from their own stored text.
TermFeatures buildTermFeatures(const QString& term, const QString& aliasesText)
{
    TermFeatures features;
    features.keyword = fold(term);
    features.keywordMask = CharMask::of(features.keyword);
    features.latin = latinCharactersOnly(features.keyword);
    features.latinMask = CharMask::of(features.latin);
    if (!features.latin.isEmpty())
        features.spokenLatinWord = spokenLatinWordIndex(features.latin);
    features.hasChinese = hasIdeograph(features.keyword);
    features.tokens = tokenSet(features.keyword).values();
    for (const auto& token : features.tokens)
        features.tokenMasks.append(CharMask::of(token));

    std::vector<SyllableSequence> candidates;
    SyllableSequence own;
    CharacterReadings::shared().appendCodes(features.keyword, own);
    if (!own.empty())
        candidates.push_back(std::move(own));
    for (const auto& alias : DictionaryPronunciationAliasCodec::decode(aliasesText))
        candidates.push_back(syllableCodes(alias));
    std::vector<SyllableSequence> kept;
    for (auto& candidate : candidates) {
        // Drops empty sequences, which have no first syllable to look for, and repeats. The term's
        // own reading comes first and so survives an alias that equals it.
        if (candidate.empty() || std::find(kept.begin(), kept.end(), candidate) != kept.end())
            continue;
        kept.push_back(std::move(candidate));
    }
    for (const auto& candidate : kept) {
        // Flattened as length, then codes: sequences of two and three syllables take 3 + 4 = 7
        // slots. A reader steps from one length to the next.
        features.candidates.append(SyllableCode(candidate.size()));
        features.candidates.append(candidate.data(), qsizetype(candidate.size()));
    }
    return features;
}

std::mutex& termFeatureLock()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace recall

namespace {

// Compares addresses instead of characters, which is cheap enough for each entry in a pass. It
// works because the memo holds shared copies: QString detaches on a write while the data is
// shared, and storage still held cannot be reused. Equal text in other storage counts as changed,
// which costs just a rebuild.
bool sameStorage(const QString& a, const QString& b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

bool DictionaryRecallMemo::matches(const DictionaryEntry& entry) const
{
    return sameStorage(phraseText, entry.phraseText)
        && sameStorage(aliasesText, entry.pronunciationAliasesText)
        && sameStorage(replacement, entry.replacement) && sameStorage(pattern, entry.pattern);
}

namespace recall {

// Writes the memo through a const entry, hence the lock. The reference is good until the entry's
// memo is replaced, so use it before releasing the lock.
const DictionaryRecallMemo& recallMemoLocked(const DictionaryEntry& entry)
{
    if (const auto& memo = entry.derived.recall; memo && memo->matches(entry))
        return *memo;
    QString term = entry.userTermText();
    std::shared_ptr<const TermFeatures> features;
    if (!term.isEmpty()) {
        FeatureMap& map = featureMap();
        FeatureKey key {term, entry.pronunciationAliasesText};
        auto found = map.find(key);
        if (found == map.end()) {
            // Emptying the map leaves existing memos intact, since each holds its own copy of the
            // features.
            if (map.size() >= kFeatureCapacity)
                map.clear();
            auto built
                = std::make_shared<const TermFeatures>(buildTermFeatures(term, key.aliasesText));
            found = map.emplace(std::move(key), std::move(built)).first;
        }
        features = found->second;
    }
    // The values follow the member order of DictionaryRecallMemo, where the pattern comes before
    // the aliases; swapping two strings would still compile. An entry with an empty term gets
    // default features, whose empty keyword scores 0.
    entry.derived.recall = std::make_shared<const DictionaryRecallMemo>(DictionaryRecallMemo {
        entry.phraseText, entry.replacement, entry.pattern, entry.pronunciationAliasesText,
        std::move(term), features ? *features : TermFeatures()});
    return *entry.derived.recall;
}

} // namespace recall
} // namespace velliper
