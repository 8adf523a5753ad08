#pragma once

#include "core/DictionaryPronunciationAliasCodec.h"
#include "dictionary/DictionaryEntry.h"

#include <QString>
#include <QUuid>

#include <vector>

namespace velliper {

// A plain copy of one custom phrase, as the input method's snapshot carries it.
struct DictionaryPhrase
{
    QUuid id;
    QString trigger;
    QString text;
    PronunciationAliasList pronunciationAliases;
    qint64 priority = 0;
    qint64 usageCount = 0;
    bool disabled = false;
    QString source;
    double modifiedAt = 0; // seconds since 1970

    bool operator==(const DictionaryPhrase&) const = default;

    static DictionaryPhrase fromEntry(const DictionaryEntry& entry);
};

// Custom phrases of the shared store for the input method. Each operation opens its own context
// under SharedDictionaryModel::contextAccessLock(); callable from any thread; failures read as
// an empty store and are never reported.
class DictionaryPhraseStore
{
public:
    // Custom-phrase entries, newest modification first, disabled ones only when asked for. The
    // entries are copies: their context is gone.
    static std::vector<DictionaryEntry> entries(bool includeDisabled);

    // The snapshot's phrases: enabled before disabled, newer first, then by text; blank terms left
    // out.
    static std::vector<DictionaryPhrase> phrases(bool includeDisabled);

    // Updates the custom phrase with this trigger key and term, or with this id, or inserts one;
    // then rewrites the input method's snapshot. Does nothing for a trigger without ASCII letters
    // or a blank text.
    static void upsertCustomPhrase(const QUuid& id, const QString& trigger, const QString& text,
                                   qint64 priority, qint64 usageCount, bool disabled,
                                   const QString& source, bool isAutoHotword);

    struct CustomPhrase
    {
        QUuid id;
        QString trigger;
        QString text;
        qint64 priority = 0;
        qint64 usageCount = 0;
        bool disabled = false;
        QString source;
        bool isAutoHotword = false;
    };
    // upsertCustomPhrase() for each, in order, with one read and one save of the store and one
    // rewrite of the snapshot (none when no phrase is usable).
    static void upsertCustomPhrases(const std::vector<CustomPhrase>& upserts);
};

} // namespace velliper
