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

// The custom phrases in the page's order: newest modification first, then by latest activity.
DictionaryPageModel::Words readWordsFrom(const std::shared_ptr<ModelContainer>& container)
{
    // A read only: no need of the context lock, which would hold up the main thread's users.
    ModelContext context(container);
    const auto fetched = context.fetch<DictionaryEntry>(
        FetchDescriptor<DictionaryEntry>()
            .where(StoredProperty(u"entryType"_s) == DictionaryEntry::EntryType::CustomPhrase)
            .sortedBy(u"modifiedAt"_s, SortDescriptor::Order::Reverse));
    DictionaryPageModel::Words words(fetched.begin(), fetched.end());
    std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) {
        return DictionaryEntry::displayOrder(*a, *b);
    });
    return words;
}

std::vector<DictionaryWordRow> wordRows(const DictionaryPageModel::Words& words)
{
    std::vector<DictionaryWordRow> rows;
    rows.reserve(words.size());
    for (const auto& word : words)
        rows.push_back({word->id, word->phraseText, !word->isAutoHotword});
    return rows;
}

} // namespace

DictionaryPageModel::DictionaryPageModel(DictionaryPageServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_wordList(new DictionaryWordList(this))
    , m_searchList(new DictionaryWordList(this))
{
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

DictionaryPageModel::~DictionaryPageModel() = default;

void DictionaryPageModel::refresh()
{
    if (!m_context || !m_active)
        return;
    m_readWanted = true;
    if (!m_reading)
        runDetached(readWords(), lcMainWindow(), u"dictionary.read"_s);
}

QCoro::Task<> DictionaryPageModel::readWords()
{
    QPointer<DictionaryPageModel> self(this);
    m_reading = true;
    while (m_readWanted && m_active) {
        m_readWanted = false;
        const quint64 ownChanges = m_ownChanges;
        const auto read = [container = m_services.container] { return readWordsFrom(container); };
        std::optional<Words> words;
        try {
            words = co_await background(read);
        } catch (const std::exception& error) {
            qCWarning(lcMainWindow()) << "[Dictionary] fetch_failed" << error.what();
        }
        if (!self)
            co_return;
        // A read that began before a change of the page's own may not hold it yet.
        if (ownChanges != m_ownChanges)
            m_readWanted = true;
        else if (words && m_active)
            setWords(std::move(*words));
    }
    m_reading = false;
}

void DictionaryPageModel::setWords(Words words)
{
    m_words = std::move(words);
    m_wordList->setRows(wordRows(m_words));
    updateSearchList();
    if (!m_loaded) {
        m_loaded = true;
        Q_EMIT loadedChanged();
    }
    Q_EMIT entriesChanged();
}

void DictionaryPageModel::placeWord(const QUuid& id)
{
    ++m_ownChanges;
    // Before the first read the lists wait for it: the save brings another.
    if (!m_loaded)
        return;
    Words words = m_words;
    std::erase_if(words, [&](const auto& word) { return word->id == id; });
    if (const auto stored = contextEntry(id);
        stored && stored->entryType == DictionaryEntry::EntryType::CustomPhrase) {
        auto copy = std::make_shared<const DictionaryEntry>(*stored);
        const auto at
            = std::lower_bound(words.begin(), words.end(), copy, [](const auto& a, const auto& b) {
                  return DictionaryEntry::displayOrder(*a, *b);
              });
        words.insert(at, std::move(copy));
    }
    setWords(std::move(words));
}

void DictionaryPageModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    if (active) {
        refresh();
        return;
    }
    Words().swap(m_words);
    m_wordList->setRows({});
    m_searchList->setRows({});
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
    DictionaryEntries copies;
    copies.reserve(words.size());
    for (const auto& word : words)
        copies.push_back(std::make_shared<DictionaryEntry>(*word));
    return copies;
}

} // namespace

QCoro::Task<DictionaryEntries> DictionaryPageModel::hotwordEntrySnapshot() const
{
    if (m_loaded || !m_services.container)
        co_return entryCopies(m_words);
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
    const QString query = m_searchText.trimmed();
    if (query.isEmpty())
        return {};
    Words found;
    for (const auto& word : m_words) {
        if (word->userTermText().contains(query, Qt::CaseInsensitive))
            found.push_back(word);
    }
    return found;
}

void DictionaryPageModel::updateSearchList()
{
    m_searchList->setRows(wordRows(filteredEntries()));
}

std::shared_ptr<const DictionaryEntry> DictionaryPageModel::entry(const QString& id) const
{
    const std::optional<QUuid> uuid = parseUuid(id);
    if (!uuid)
        return nullptr;
    const auto it = std::find_if(m_words.begin(), m_words.end(),
                                 [&](const auto& word) { return word->id == *uuid; });
    return it == m_words.end() ? nullptr : *it;
}

std::shared_ptr<DictionaryEntry> DictionaryPageModel::contextEntry(const QUuid& id) const
{
    if (!m_context)
        return nullptr;
    try {
        const auto found = m_context->fetch<DictionaryEntry>(
            FetchDescriptor<DictionaryEntry>().where(StoredProperty(u"id"_s) == id));
        return found.empty() ? nullptr : found.front();
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[Dictionary] fetch_failed" << error.what();
        return nullptr;
    }
}

void DictionaryPageModel::setEditor(bool show, QUuid editingID, const QString& text)
{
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

bool DictionaryPageModel::save(const char* operation)
{
    try {
        m_context->save();
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()).noquote()
            << u"[Dictionary] %1.save_failed"_s.arg(QLatin1StringView(operation)) << error.what();
        m_context->rollback();
        return false;
    }
}

void DictionaryPageModel::saveHotword()
{
    const QString term = m_hotwordText.trimmed();
    if (term.isEmpty() || !m_context)
        return;
    // A word that went meanwhile (merged, or deleted by a sync) is added again.
    const auto edited = isEditing() ? contextEntry(m_editingID) : nullptr;
    QUuid id;
    if (edited) {
        edited->applyUserTerm(term);
        edited->isAutoHotword = false;
        edited->priority = 0;
        edited->usageCount = 0;
        id = edited->id;
    } else {
        id = QUuid::createUuid();
        PersistentHotwordStore(*m_context)
            .upsert(Hotword {.id = id, .text = term, .modifiedAt = Timestamp::now()});
    }
    if (!save(edited ? "edit" : "add"))
        return;
    placeWord(id);
    m_services.refreshAliases(id, term, m_context.get());
    m_services.rewriteSnapshot();
    closeEditor();
}

void DictionaryPageModel::deleteEntry(const QString& id)
{
    const auto word = entry(id);
    if (!word || !m_context)
        return;
    const QUuid uuid = word->id;
    const Timestamp now = Timestamp::now();
    PersistentHotwordStore(*m_context).remove(uuid);
    if (!save("delete"))
        return;
    placeWord(uuid);
    m_services.deleteRemotely(uuid, now);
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
