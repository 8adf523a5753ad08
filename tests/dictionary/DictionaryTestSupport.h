#pragma once

#include "dictionary/DictionaryEntry.h"

#include <QUuid>

#include <memory>
#include <ostream>

// Readable failure messages for QString values.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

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

inline std::shared_ptr<DictionaryEntry> makeShared(const QString& phraseText)
{
    return std::make_shared<DictionaryEntry>(makeEntry(phraseText));
}

inline Timestamp at(double seconds)
{
    return Timestamp::fromSecondsSince1970(seconds);
}

} // namespace velliper::test
