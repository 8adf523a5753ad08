/*
 * Reads, writes and compares memories in the object store. Each store operation takes the shared
 * context lock, opens a fresh ModelContext on the container, fetches the records and works on
 * those; callers get copies, never the records themselves. Writes end in a single context save,
 * which the deletes skip when no record matched. The static functions work on plain vectors and
 * touch neither the lock nor the store.
 */
#include "ui/memories/MemoryPageStore.h"

#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Uuid.h"
#include "memories/FavoriteShortcutValidationError.h"
#include "platform/ModelContext.h"

#include <QLocale>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using Records = std::vector<std::shared_ptr<FavoriteShortcut>>;

Records fetchRecords(ModelContext& context)
{
    return context.fetch<FavoriteShortcut>(FetchDescriptor<FavoriteShortcut>().sortedBy(
        u"modifiedAt"_s, SortDescriptor::Order::Reverse));
}

// Composes to NFC, so "e" followed by a combining acute accent gives the same key as the single
// character "é".
QString keyText(const QString& text)
{
    return text.trimmed().normalized(QString::NormalizationForm_C);
}

} // namespace

MemoryPageStore::MemoryPageStore(std::function<std::shared_ptr<ModelContainer>()> container)
    : m_container(std::move(container))
{ }

std::shared_ptr<ModelContainer> MemoryPageStore::container() const
{
    // Asked again on every call, so an operation uses whichever store is current at that moment.
    std::shared_ptr<ModelContainer> store = m_container ? m_container() : nullptr;
    if (!store)
        store = SharedDictionaryModel::container();
    if (!store)
        throw FavoriteShortcutValidationError::storageUnavailable();
    return store;
}

std::vector<FavoriteShortcut> MemoryPageStore::fetchAll() const
{
    // Declared before the context on purpose: locals are destroyed in reverse order, so the
    // context is gone before the lock is released.
    std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
    ModelContext context(container());
    std::vector<FavoriteShortcut> shortcuts;
    for (const auto& record : fetchRecords(context))
        shortcuts.push_back(*record);
    return shortcuts;
}

bool MemoryPageStore::save(const FavoriteShortcutDraft& draft, Timestamp now) const
{
    const QString modifier = draft.modifier.trimmed();
    const QString subject = draft.subject.trimmed();
    const QString content = draft.content.trimmed();
    // Checked before the lock, so a blank draft never reaches the store. A blank modifier is
    // accepted.
    if (subject.isEmpty() || content.isEmpty())
        return false;

    std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
    ModelContext context(container());
    const Records records = fetchRecords(context);
    std::vector<FavoriteShortcut> current;
    current.reserve(records.size());
    for (const auto& record : records)
        current.push_back(*record);
    // Runs under the same lock as the write, so no other holder of the lock can add this key in
    // between. It throws before a record is touched, which leaves nothing to roll back.
    validateUniqueMemoryKey(current, modifier, subject, draft.id);

    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const auto& record) { return record->id == draft.id; });
    if (found != records.end()) {
        FavoriteShortcut& shortcut = **found;
        shortcut.modifier = modifier;
        shortcut.subject = subject;
        shortcut.content = content;
        shortcut.kind = draft.kind;
        shortcut.contactIdentifier = draft.contactIdentifier;
        shortcut.enabled = draft.enabled;
        shortcut.modifiedAt = now;
    } else {
        // An id that is no longer stored lands here too: saving an edit of a memory deleted
        // meanwhile adds it again under its old id, with no aliases.
        context.insert(std::make_shared<FavoriteShortcut>(
            draft.id, modifier, subject, QStringList(), content, draft.kind,
            draft.contactIdentifier, draft.enabled, 0, now, now));
    }
    try {
        context.save();
    } catch (...) {
        // The context goes with this call; rolling back keeps its objects honest until then.
        context.rollback();
        throw;
    }
    return true;
}

bool MemoryPageStore::remove(const QUuid& id) const
{
    std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
    ModelContext context(container());
    bool found = false;
    for (const auto& record : fetchRecords(context)) {
        // Goes on after a match, so every record with this id is removed.
        if (record->id == id) {
            context.remove(record);
            found = true;
        }
    }
    if (found)
        context.save();
    return found;
}

int MemoryPageStore::removeContactShortcuts() const
{
    std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
    ModelContext context(container());
    int removed = 0;
    for (const auto& record : fetchRecords(context)) {
        // Tests for anything but ManualText, so a kind added to the enum later is deleted here as
        // well unless this condition changes.
        if (record->kind != FavoriteShortcut::Kind::ManualText) {
            context.remove(record);
            ++removed;
        }
    }
    if (removed > 0)
        context.save();
    return removed;
}

void MemoryPageStore::validateUniqueMemoryKey(const std::vector<FavoriteShortcut>& shortcuts,
                                              const QString& modifier, const QString& subject,
                                              const QUuid& editingID)
{
    const QString wantedModifier = keyText(modifier);
    const QString wantedSubject = keyText(subject);
    for (const FavoriteShortcut& shortcut : shortcuts) {
        // Lets an edited memory keep its own key; an id that matches no stored memory is checked
        // against all of them.
        if (shortcut.id == editingID)
            continue;
        // The parts are compared separately: modifier "a" with subject "bc" does not clash with
        // "ab" and "c".
        if (keyText(shortcut.modifier) != wantedModifier
            || keyText(shortcut.subject) != wantedSubject)
            continue;
        throw FavoriteShortcutValidationError::duplicateTrigger(
            FavoriteShortcut::composedTitle(shortcut.modifier, shortcut.subject));
    }
}

QString MemoryPageStore::fingerprint(const std::vector<FavoriteShortcut>& shortcuts)
{
    QStringList lines;
    lines.reserve(qsizetype(shortcuts.size()));
    for (const FavoriteShortcut& shortcut : shortcuts) {
        // The shortest form that reads back as the same double keeps close modification times
        // apart. The default six digits would turn both 1700000000.5 and 1700000001.5 into
        // 1.7e+09, and the change would go unnoticed.
        lines.append(QStringList {
            uuidString(shortcut.id), shortcut.modifier, shortcut.subject, shortcut.aliasesText,
            shortcut.content, rawValue(shortcut.kind), shortcut.contactIdentifier,
            shortcut.enabled ? u"true"_s : u"false"_s, QString::number(shortcut.usageCount),
            QString::number(shortcut.modifiedAt.secondsSince1970(), 'g',
                            QLocale::FloatingPointShortest)}
                         .join(u'|'));
    }
    return lines.join(u'\n');
}

std::vector<FavoriteShortcut>
MemoryPageStore::manualShortcuts(const std::vector<FavoriteShortcut>& all)
{
    std::vector<FavoriteShortcut> manual;
    std::copy_if(all.begin(), all.end(), std::back_inserter(manual), [](const auto& shortcut) {
        return shortcut.kind == FavoriteShortcut::Kind::ManualText;
    });
    // Stable, so memories that displayOrder ranks as equal keep their order from the input.
    std::stable_sort(manual.begin(), manual.end(), FavoriteShortcut::displayOrder);
    return manual;
}

} // namespace velliper
