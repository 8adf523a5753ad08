#pragma once

#include "dictionary/DictionaryEntry.h"

#include <QString>

#include <memory>
#include <vector>

namespace velliper {

class ModelContext;

// Custom phrases that mean the same word (same pinyin key of the trigger, same trimmed phrase
// text) folded into one record, and the text that tells the main window the stored dictionary
// changed. Pure functions of their input, any thread.

// The pinyin key of the trigger, a tab, the phrase text trimmed (case and inner spaces kept).
QString customPhraseGroupKey(const DictionaryEntry& entry);

// Folds every group of custom phrases with one key into its best-ranked record, which takes the
// content of a member modified later than itself. `entries` is in the window's order (newest
// modification first); other entry types are left alone. Edits the survivors in place and
// returns the records to delete, in no particular order.
std::vector<std::shared_ptr<DictionaryEntry>>
mergeCustomPhraseDuplicates(const std::vector<std::shared_ptr<DictionaryEntry>>& entries);

// The merge on every entry of the context, with the duplicates removed from it. Does not save.
// Returns the number of records removed. Throws ModelStoreError when the store cannot be read.
int resolveCustomPhraseConflicts(ModelContext& context);

// One line per entry, in the given order: id, type, term, priority, usage count, disabled flag
// and modification time. The trigger, source, flags, creation time and pronunciation aliases are
// left out on purpose: writing aliases alone must not make the window merge and rewrite again.
QString dictionarySnapshotFingerprint(const std::vector<DictionaryEntry>& entries);

} // namespace velliper
