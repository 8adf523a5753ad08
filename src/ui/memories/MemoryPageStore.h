#pragma once

#include "dictionary/FavoriteShortcut.h"
#include "foundation/Timestamp.h"
#include "ui/memories/FavoriteShortcutDraft.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

namespace velliper {

class ModelContainer;

// The memory page's reads and writes of the shared object store. Every call works on a context
// of its own under the store's context lock, and every write is one transaction: a write that
// fails leaves nothing pending, so what the page lists is always what is stored.
//
// Any thread (the page calls it on the main thread). Throws ModelStoreError when the store cannot
// be read or written, FavoriteShortcutValidationError (storage unavailable) when there is none.
class MemoryPageStore
{
public:
    // `container` empty or giving null: the shared store (SharedDictionaryModel::container()).
    explicit MemoryPageStore(std::function<std::shared_ptr<ModelContainer>()> container = {});

    // Every stored memory of any kind, newest modification first.
    std::vector<FavoriteShortcut> fetchAll() const;

    // Stores the draft with modifier, subject and content trimmed: updates the memory with the
    // draft's id (its alias text, creation time and usage count kept) or inserts a new one.
    // False without writing when the trimmed subject or content is blank. Throws the duplicate
    // error when another memory has the same trimmed modifier and subject.
    bool save(const FavoriteShortcutDraft& draft, Timestamp now) const;
    // Deletes the memory with this id; false when there is none.
    bool remove(const QUuid& id) const;
    // Deletes every memory of a contact kind; the number deleted (no write when 0).
    int removeContactShortcuts() const;

    // Throws FavoriteShortcutValidationError::duplicateTrigger (the stored memory's composed
    // title) when a memory other than `editingID` has the same trimmed modifier and subject
    // (canonically equivalent texts are equal; case and width count).
    static void validateUniqueMemoryKey(const std::vector<FavoriteShortcut>& shortcuts,
                                        const QString& modifier, const QString& subject,
                                        const QUuid& editingID);
    // One line per memory, in the given order: every stored value but the creation time.
    static QString fingerprint(const std::vector<FavoriteShortcut>& shortcuts);
    // The manual memories in display order (enabled first, latest activity, title).
    static std::vector<FavoriteShortcut> manualShortcuts(const std::vector<FavoriteShortcut>& all);

private:
    std::shared_ptr<ModelContainer> container() const;

    std::function<std::shared_ptr<ModelContainer>()> m_container;
};

} // namespace velliper
