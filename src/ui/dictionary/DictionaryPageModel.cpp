/*
 * Keeps the page's lists on the main thread in step with the store, while reads, saves, sorting
 * and row differences run on the background pool. A read (refresh, then readWords) and a queued
 * change (queueWrite, then runWrites) each produce an Update worked out from the m_shown of that
 * moment, and apply may take it only while m_shown is still that same object. m_reading and
 * m_readWanted fold read requests into one loop, m_writes keeps changes in order, and m_ownChanges
 * exposes reads that a change has overtaken. Pool work captures copies and never the page, and
 * both loops check a QPointer after each wait, since the page may be gone by then.
 */
#include "ui/dictionary/DictionaryPageModel.h"

#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/DictionaryPronunciationAliasGenerator.h"
#include "dictionary/HotwordStore.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "ui/dictionary/DictionaryStoreSaves.h"

#include <QPointer>

#include <algorithm>

namespace velliper {

using namespace Qt::StringLiterals;

namespace {

using Words = DictionaryPageModel::Words;

// The custom phrases in the page's order: newest modification first, then by latest activity.
Words readWordsFrom(const std::shared_ptr<ModelContainer>& container)
{
    // A read only: no need of the context lock, which would hold up the main thread's users.
    auto context = std::make_unique<ModelContext>(container);
    const auto fetched = context->fetch<DictionaryEntry>(
        FetchDescriptor<DictionaryEntry>()
            .where(StoredProperty(u"entryType"_s) == DictionaryEntry::EntryType::CustomPhrase)
            .sortedBy(u"modifiedAt"_s, SortDescriptor::Order::Reverse));
    // Letting go of what the context tracks for ten thousand records takes as long as the sort:
    // it goes beside the rest of the work rather than before the result.
    context->moveToThread(nullptr);
    // The context must have given up its thread before this: a QObject can only be moved off a
    // thread from that thread, and here another one destroys it.
    releaseInBackground(std::move(context));
    std::vector<std::pair<DictionaryEntry::DisplayKey, std::shared_ptr<const DictionaryEntry>>>
        keyed;
    keyed.reserve(fetched.size());
    // The key is worked out once per word instead of twice in each comparison of the sort.
    for (const auto& entry : fetched)
        keyed.emplace_back(entry->displayKey(), entry);
    // Stable, so words with equal keys keep the order of the fetch, newest modification first.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Words words;
    words.reserve(keyed.size());
    for (auto& [key, entry] : keyed)
        words.push_back(std::move(entry));
    return words;
}

// A row holds just what a view shows. Rows are what gets compared later, so a word that changed in
// some other field, such as its usage count, causes no step in the lists.
std::vector<DictionaryWordRow> wordRows(const Words& words)
{
    std::vector<DictionaryWordRow> rows;
    rows.reserve(words.size());
    for (const auto& word : words)
        rows.push_back({word->id, word->phraseText, !word->isAutoHotword});
    return rows;
}

// The words whose term contains the trimmed query, case-insensitively; none for a blank query.
Words matching(const Words& words, const QString& query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    Words found;
    for (const auto& word : words) {
        // The search looks at userTermText, the same text the editor opens with, while the row
        // shows phraseText.
        if (word->userTermText().contains(trimmed, Qt::CaseInsensitive))
            found.push_back(word);
    }
    return found;
}

// The context's record with this id; null when there is none.
std::shared_ptr<DictionaryEntry> storedEntry(ModelContext& context, const QUuid& id)
{
    // The record belongs to `context`: edits to it are stored by that context's save.
    const auto found = context.fetch<DictionaryEntry>(
        FetchDescriptor<DictionaryEntry>().where(StoredProperty(u"id"_s) == id));
    return found.empty() ? nullptr : found.front();
}

} // namespace

// `changes` holds row positions that are right for the rows of `from` alone. `from` is compared
// with m_shown by pointer, so a list with equal content but another object does not count as the
// same.
struct DictionaryPageModel::Update
{
    std::shared_ptr<const Shown> from;
    std::shared_ptr<const Shown> shown;
    DictionaryWordChanges changes;
    QString searchQuery;
    std::vector<DictionaryWordRow> searchRows; // the words matching searchQuery
};

// When `saved` is false the id is null and there is no update. A saved change also comes without
// an update when the lists held no read as it started.
struct DictionaryPageModel::Written
{
    bool saved = false;
    QUuid id;
    std::optional<Update> update; // the word placed in the list it was worked out from
};

namespace {

// Pool work: `words` shown in place of `from`, with the search sheet's words for `query`.
template<class Update, class Shown>
Update makeUpdate(std::shared_ptr<const Shown> from, Words words, QString query)
{
    // Update and Shown are private to the model, so this free function gets them as template
    // parameters instead of naming them.
    auto shown = std::make_shared<Shown>();
    shown->words = std::move(words);
    shown->rows = wordRows(shown->words);
    Update update;
    // Passes a copy of the new rows: the difference moves rows out of its argument, and
    // shown->rows has to stay whole as the `from` of the next update.
    update.changes = DictionaryWordList::changes(from->rows, shown->rows);
    // Uses `query` before the next line moves it away.
    update.searchRows = wordRows(matching(shown->words, query));
    update.searchQuery = std::move(query);
    update.from = std::move(from);
    update.shown = std::move(shown);
    return update;
}

} // namespace

DictionaryPageModel::DictionaryPageModel(DictionaryPageServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_shown(std::make_shared<Shown>())
    , m_wordList(new DictionaryWordList(this))
    , m_searchList(new DictionaryWordList(this))
{
    // Each service is filled in by itself, so a caller can replace one and keep the defaults for
    // the others.
    if (!m_services.container)
        m_services.container = SharedDictionaryModel::container();
    if (!m_services.refreshAliases) {
        m_services.refreshAliases = [](QUuid id, QString term, ModelContext* context) {
            runDetached(DictionaryPronunciationAliasGenerator::refresh(id, term, context),
                        lcMainWindow(), u"dictionary.aliases"_s);
        };
    }
    if (!m_services.rewriteSnapshot) {
        m_services.rewriteSnapshot = [] {
            InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true));
        };
    }
    if (!m_services.deleteRemotely) {
        m_services.deleteRemotely = [](QUuid id, Timestamp modifiedAt) {
            runDetached(AccountDataSyncCoordinator::shared()->deleteDictionaryEntry(id, modifiedAt),
                        lcMainWindow(), u"dictionary.remote_delete"_s);
        };
    }
    // Without a container, or when opening fails, m_context stays null. refresh, saveHotword and
    // deleteEntry then return early, which leaves the page empty but usable.
    if (m_services.container) {
        try {
            m_context = std::make_unique<ModelContext>(m_services.container);
        } catch (const std::exception& error) {
            qCWarning(lcMainWindow()) << "[Dictionary] context.open_failed" << error.what();
        }
    }
    // An edit and the merge it causes save in a burst: read once they are done.
    observeDictionarySaves(this, [this] { refresh(); });
    refresh();
}

DictionaryPageModel::~DictionaryPageModel()
{
    // Freeing a long list of records takes time, so the last reference is let go of on the pool,
    // not on the main thread.
    releaseInBackground(std::move(m_shown));
}

void DictionaryPageModel::refresh()
{
    if (!m_context || !m_active)
        return;
    // While a read runs this only leaves a mark, and its loop reads once more at the end. Five
    // calls during one read therefore cost one further read, not five.
    m_readWanted = true;
    if (!m_reading)
        runDetached(readWords(), lcMainWindow(), u"dictionary.read"_s);
}

QCoro::Task<> DictionaryPageModel::readWords()
{
    // The coroutine can outlive the page, so `self` is looked at after the wait before any member
    // is touched.
    QPointer<DictionaryPageModel> self(this);
    m_reading = true;
    while (m_readWanted && m_active) {
        // Cleared before the read starts, so that a request arriving during it is seen by the loop
        // condition.
        m_readWanted = false;
        const quint64 ownChanges = m_ownChanges;
        // Everything the pool needs is captured by value. `from` also keeps the shown list alive,
        // so its address cannot be reused and the pointer comparison below stays meaningful.
        const auto read = [container = m_services.container, from = m_shown, query = m_searchText] {
            return makeUpdate<Update>(from, readWordsFrom(container), query);
        };
        std::optional<Update> update;
        try {
            update = co_await background(read);
        } catch (const std::exception& error) {
            // A failed read leaves the lists as they are and is not tried again by itself, unless
            // a change of the page's own landed or another request came in meanwhile.
            qCWarning(lcMainWindow()) << "[Dictionary] fetch_failed" << error.what();
        }
        if (!self) {
            releaseInBackground(std::move(update));
            co_return;
        }
        // A read that began before a change of the page's own may not hold it yet, and one
        // worked out from other rows than are shown no longer applies.
        const bool stale = ownChanges != m_ownChanges || (update && update->from != m_shown);
        // For example, a read starts with m_ownChanges at 3 and a save lands during it, making 4:
        // the result is dropped and the loop goes round again.
        if (stale)
            m_readWanted = true;
        if (update && !stale && m_active)
            apply(std::move(*update));
        else
            releaseInBackground(std::move(update));
    }
    m_reading = false;
}

// Needs m_wordList to hold exactly the rows of m_shown, because the steps are positions in them.
// Replacing m_shown and the list's rows together here, and in setActive, keeps that true.
void DictionaryPageModel::apply(Update update)
{
    Q_ASSERT(update.from == m_shown);
    // m_shown is replaced before the lists send their signals, so a slot that asks the page for a
    // word already finds the new ones.
    std::shared_ptr<const Shown> previous = std::exchange(m_shown, std::move(update.shown));
    // Drops the second reference to the old list, or it would outlast the release of `previous`
    // and could be freed on the main thread.
    update.from.reset();
    m_wordList->apply(std::move(update.changes));
    // If the query was changed while the pool worked, the prepared rows answer the old one, and
    // the search is done here over the new words.
    if (update.searchQuery == m_searchText)
        m_searchList->setRows(std::move(update.searchRows));
    else
        updateSearchList();
    releaseInBackground(std::move(previous));
    if (!m_loaded) {
        m_loaded = true;
        Q_EMIT loadedChanged();
    }
    Q_EMIT entriesChanged();
}

// Going inactive empties both lists and m_shown together. Queued writes still run to their end:
// their saves land, and the refresh after them does nothing while inactive.
void DictionaryPageModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    if (active) {
        refresh();
        return;
    }
    m_wordList->setRows({});
    m_searchList->setRows({});
    // The new empty object also makes work in flight stale: its `from` is no longer m_shown, even
    // when the page is made active again before that work returns.
    releaseInBackground(std::exchange(m_shown, std::make_shared<Shown>()));
    if (m_loaded) {
        m_loaded = false;
        Q_EMIT loadedChanged();
    }
    // The context stays: an alias refresh still running writes through it.
    if (m_context)
        m_context->trimMemory();
    Q_EMIT entriesChanged();
}

namespace {

DictionaryEntries entryCopies(const DictionaryPageModel::Words& words)
{
    // Each record is copied, so the caller can use or alter its entries without touching those the
    // lists show.
    DictionaryEntries copies;
    copies.reserve(words.size());
    for (const auto& word : words)
        copies.push_back(std::make_shared<DictionaryEntry>(*word));
    return copies;
}

} // namespace

QCoro::Task<DictionaryEntries> DictionaryPageModel::hotwordEntrySnapshot() const
{
    // m_loaded, not an empty list, decides: a page that has read an empty dictionary answers at
    // once with no entries.
    if (m_loaded || !m_services.container)
        co_return entryCopies(m_shown->words);
    // Captures the container alone, so the read goes on even if the page is destroyed. A failed
    // read gives an empty result.
    const auto read
        = [container = m_services.container] { return entryCopies(readWordsFrom(container)); };
    try {
        co_return co_await background(read);
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[Dictionary] fetch_failed" << error.what();
    }
    co_return DictionaryEntries();
}

QString DictionaryPageModel::editorTitle() const
{
    return isEditing() ? u"编辑单词"_s : u"添加单词"_s;
}

void DictionaryPageModel::setHotwordText(const QString& text)
{
    // Setting the same text sends no signal, so a property bound in both directions settles
    // instead of looping.
    if (m_hotwordText == text)
        return;
    m_hotwordText = text;
    Q_EMIT hotwordTextChanged();
}

void DictionaryPageModel::setShowSearchSheet(bool show)
{
    if (m_showSearchSheet == show)
        return;
    m_showSearchSheet = show;
    Q_EMIT showSearchSheetChanged();
}

void DictionaryPageModel::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    updateSearchList();
}

DictionaryPageModel::Words DictionaryPageModel::filteredEntries() const
{
    return matching(m_shown->words, m_searchText);
}

void DictionaryPageModel::updateSearchList()
{
    // Filters on the main thread over words already in memory; the store is not read for a new
    // query.
    m_searchList->setRows(wordRows(filteredEntries()));
}

std::shared_ptr<const DictionaryEntry> DictionaryPageModel::entry(const QString& id) const
{
    // Null for text that is not a UUID as well as for a word no longer shown. The callers then do
    // nothing, so a click on a row that has just gone is harmless.
    const std::optional<QUuid> uuid = parseUuid(id);
    if (!uuid)
        return nullptr;
    const Words& words = m_shown->words;
    const auto it = std::find_if(words.begin(), words.end(),
                                 [&](const auto& word) { return word->id == *uuid; });
    return it == words.end() ? nullptr : *it;
}

void DictionaryPageModel::setEditor(bool show, QUuid editingID, const QString& text)
{
    // Counts up on opening and on closing, which gives each editor its own number. With the first
    // editor as 1, closing makes 2 and the next one is 3, so a late save from 1 does not close 3.
    ++m_editor;
    m_showHotwordPopup = show;
    m_editingID = editingID;
    Q_EMIT editorChanged();
    setHotwordText(text);
}

void DictionaryPageModel::startAdding()
{
    setEditor(true, QUuid(), QString());
}

void DictionaryPageModel::startEditing(const QString& id)
{
    if (const auto word = entry(id))
        setEditor(true, word->id, word->userTermText());
}

void DictionaryPageModel::closeEditor()
{
    setEditor(false, QUuid(), QString());
}

void DictionaryPageModel::saveHotword()
{
    const QString term = m_hotwordText.trimmed();
    // Both counters start at 0, so this also returns before an editor was ever opened.
    if (term.isEmpty() || !m_context || m_savingEditor == m_editor)
        return;
    m_savingEditor = m_editor;
    // The text, the id and the time are taken now. Typing on, or opening another editor, does not
    // alter a save already queued.
    queueWrite({Write::Save, m_editingID, term, Timestamp::now(), m_editor});
}

void DictionaryPageModel::deleteEntry(const QString& id)
{
    const auto word = entry(id);
    if (!word || !m_context)
        return;
    queueWrite({Write::Delete, word->id, QString(), Timestamp::now()});
}

void DictionaryPageModel::queueWrite(Write write)
{
    // With a write under way the running loop picks this one up. A second loop would let two saves
    // overlap and land out of order.
    m_writes.push_back(std::move(write));
    if (m_writing)
        return;
    m_writing = true;
    Q_EMIT savingChanged();
    runDetached(runWrites(), lcMainWindow(), u"dictionary.write"_s);
}

namespace {

// Pool work of a Write: saves it through a context of its own (rolled back when the save fails)
// and, when saved, reads back the word as stored. Returns the saved word's id, or none.
template<class Write>
std::optional<std::pair<QUuid, std::shared_ptr<const DictionaryEntry>>>
saveWrite(const std::shared_ptr<ModelContainer>& container, const Write& write)
{
    const char* operation = write.kind == Write::Delete ? "delete" : "add";
    try {
        // Made inside the try block and on the pool thread, so a store that fails to open is
        // reported like a failed save.
        ModelContext context(container);
        QUuid id = write.id;
        if (write.kind == Write::Delete) {
            PersistentHotwordStore(context).remove(id);
        } else if (const auto edited = id.isNull() ? nullptr : storedEntry(context, id)) {
            // A word that went meanwhile (merged, or deleted by a sync) is added again.
            operation = "edit";
            // An edit turns a learned word into a typed one and starts its ranking afresh; its row
            // then shows it as custom.
            edited->applyUserTerm(write.term);
            edited->isAutoHotword = false;
            edited->priority = 0;
            edited->usageCount = 0;
        } else {
            // A word that went meanwhile comes back under a new id, so the caller has to go on
            // with the returned id, not with write.id.
            id = QUuid::createUuid();
            PersistentHotwordStore(context).upsert(
                Hotword {.id = id, .text = write.term, .modifiedAt = write.at});
        }
        context.save();
        std::shared_ptr<const DictionaryEntry> stored;
        // Finds nothing after a delete, and the null result tells runWrites to take the word out
        // only. The copy does not depend on the context, which ends with this function.
        if (const auto entry = storedEntry(context, id);
            entry && entry->entryType == DictionaryEntry::EntryType::CustomPhrase)
            stored = std::make_shared<const DictionaryEntry>(*entry);
        return std::pair {id, stored};
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()).noquote()
            << u"[Dictionary] %1.save_failed"_s.arg(QLatin1StringView(operation)) << error.what();
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<> DictionaryPageModel::runWrites()
{
    QPointer<DictionaryPageModel> self(this);
    while (!m_writes.empty()) {
        // Copied and taken off the queue before the wait, since more writes may be queued during
        // it.
        const Write write = m_writes.front();
        m_writes.pop_front();
        const bool place = m_loaded; // before the first read the lists wait for it
        const auto work = [container = m_services.container, write, from = m_shown,
                           query = m_searchText, place] {
            Written written;
            const auto saved = saveWrite(container, write);
            if (!saved)
                return written;
            written.saved = true;
            written.id = saved->first;
            if (!place)
                return written;
            Words words = from->words;
            // An edited word may have a new display key, so it is taken out of its old place first
            // and then put in where the key belongs.
            std::erase_if(words, [&](const auto& word) { return word->id == written.id; });
            if (const auto& stored = saved->second) {
                const auto key = stored->displayKey();
                // The words are sorted by display key, as the read left them, and this insertion
                // keeps them so. With keys 1, 3, 3, 5 a new 3 goes to index 1, ahead of its
                // equals.
                const auto at = std::lower_bound(
                    words.begin(), words.end(), key,
                    [](const auto& word, const auto& k) { return word->displayKey() < k; });
                words.insert(at, stored);
            }
            written.update = makeUpdate<Update>(from, std::move(words), query);
            return written;
        };
        Written written = co_await background(work);
        if (!self) {
            releaseInBackground(std::move(written));
            co_return;
        }
        // Lets a failed save be tried again from the same editor. If a later editor has queued a
        // save since, its number stays.
        if (write.kind == Write::Save && m_savingEditor == write.editor)
            m_savingEditor = 0;
        if (!written.saved) {
            releaseInBackground(std::move(written));
            continue; // the editor stays open with the typed word
        }
        // Counted before the lists change, so a read already under way finds itself out of date
        // and is repeated.
        ++m_ownChanges;
        if (written.update && written.update->from == m_shown && m_active) {
            apply(std::move(*written.update));
        } else {
            // The list changed meanwhile: the read after the save shows the word.
            releaseInBackground(std::move(written.update));
            refresh();
        }
        // The account service hears of a delete only after the local one is stored, with the time
        // at which the user asked for it.
        if (write.kind == Write::Delete) {
            m_services.deleteRemotely(written.id, write.at);
            continue;
        }
        // m_context is not null here, as saveHotword queues nothing without it. The id is the
        // stored one, which is new for an added word.
        m_services.refreshAliases(written.id, write.term, m_context.get());
        m_services.rewriteSnapshot();
        // Closes only the editor this save came from, not one opened while it ran.
        if (m_editor == write.editor)
            closeEditor();
    }
    // Nothing is awaited between the queue's last check and this line, so no write can slip in and
    // be left waiting.
    m_writing = false;
    Q_EMIT savingChanged();
}

void DictionaryPageModel::closeSearch()
{
    setSearchText(QString());
    setShowSearchSheet(false);
}

void DictionaryPageModel::editFromSearch(const QString& id)
{
    setShowSearchSheet(false);
    startEditing(id);
}

} // namespace velliper
