#pragma once

#include "dictionary/DictionaryEntry.h"
#include "dictionary/SharedDictionaryModel.h"
#include "support/PrintQString.h"
#include "support/StoreTestSupport.h"

#include <QUuid>

#include <memory>

namespace velliper::test {

// A custom phrase typed on the dictionary page, with fixed times so that orders are predictable.
inline DictionaryEntry makeEntry(const QString& phraseText,
                                 DictionaryEntry::EntryType type
                                 = DictionaryEntry::EntryType::CustomPhrase)
{
    DictionaryEntry entry(QUuid::createUuid(), QString(), QString(), type, QString(), phraseText,
                          false, QStringLiteral("app"), false, 0, false, 0, QString(), 0,
                          QString());
    entry.createdAt = Timestamp::fromSecondsSince1970(1700000000);
    entry.modifiedAt = Timestamp::fromSecondsSince1970(1700000000);
    return entry;
}

inline Timestamp at(double seconds)
{
    return Timestamp::fromSecondsSince1970(seconds);
}

// Saves copies of the entries into the shared store.
inline void seedDictionary(const std::vector<DictionaryEntry>& entries)
{
    seedStore(SharedDictionaryModel::container(), entries);
}

// What the shared store holds, as a fresh context reads it.
inline std::vector<std::shared_ptr<DictionaryEntry>> storedEntries()
{
    return storedObjects<DictionaryEntry>(SharedDictionaryModel::container());
}

} // namespace velliper::test
