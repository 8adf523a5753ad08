#pragma once

#include "dictionary/DictionaryEntry.h"

#include <QString>

#include <memory>
#include <vector>

namespace velliper {

class ModelContainer;

// Reads of every dictionary entry, newest modification first, for the fingerprint the main
// window watches. Any thread (the window reads on the background pool); a store that cannot be
// read gives no entries.
class DictionaryEntriesQuery
{
public:
    // One fetch of every entry, newest first (`container` empty: the shared store).
    static std::vector<DictionaryEntry> fetchAll(const std::shared_ptr<ModelContainer>& container);

    // dictionarySnapshotFingerprint() of the entries: what the main window watches.
    static QString fingerprint(const std::vector<DictionaryEntry>& entries);

    DictionaryEntriesQuery() = delete;
};

} // namespace velliper
