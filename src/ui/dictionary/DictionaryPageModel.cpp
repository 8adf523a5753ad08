#include "ui/dictionary/DictionaryPageModel.h"

#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/DictionaryPronunciationAliasGenerator.h"
#include "dictionary/HotwordStore.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunDetached.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "sync/AccountDataSyncCoordinator.h"

#include <QVariantMap>

#include <algorithm>

namespace velliper {

using namespace Qt::StringLiterals;

DictionaryPageModel::DictionaryPageModel(DictionaryPageServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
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
    NotificationCenter::shared().observeCoalesced(
        QString::fromUtf16(kModelStoreDidSaveNotification), this, [this] { refresh(); });
    refresh();
}

DictionaryPageModel::~DictionaryPageModel() = default;

void DictionaryPageModel::refresh()
{
    if (!m_context || !m_active)
        return;
    try {
        m_entries = m_context->fetch<DictionaryEntry>(FetchDescriptor<DictionaryEntry>().sortedBy(
            u"modifiedAt"_s, SortDescriptor::Order::Reverse));
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[Dictionary] fetch_failed" << error.what();
        m_entries.clear();
    }
    Q_EMIT entriesChanged();
    Q_EMIT searchResultsChanged();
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
    std::vector<std::shared_ptr<DictionaryEntry>>().swap(m_entries);
    // The context stays: an alias refresh still running writes through it.
    if (m_context)
        m_context->trimMemory();
    Q_EMIT entriesChanged();
    Q_EMIT searchResultsChanged();
}

std::vector<std::shared_ptr<DictionaryEntry>> DictionaryPageModel::hotwordEntries() const
{
    std::vector<std::shared_ptr<DictionaryEntry>> words;
    std::copy_if(m_entries.begin(), m_entries.end(), std::back_inserter(words), [](const auto& e) {
        return e->entryType == DictionaryEntry::EntryType::CustomPhrase;
    });
    std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) {
        return DictionaryEntry::displayOrder(*a, *b);
    });
    return words;
}

DictionaryEntries DictionaryPageModel::hotwordEntrySnapshot() const
{
    DictionaryEntries copies;
    for (const auto& word : hotwordEntries())
        copies.push_back(std::make_shared<DictionaryEntry>(*word));
    return copies;
}

qsizetype DictionaryPageModel::wordCount() const
{
    return std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) {
        return e->entryType == DictionaryEntry::EntryType::CustomPhrase;
    });
}

namespace {

QVariantList wordRows(const std::vector<std::shared_ptr<DictionaryEntry>>& entries)
{
    QVariantList rows;
    for (const auto& word : entries) {
        rows.append(QVariantMap {{u"id"_s, uuidString(word->id)},
                                 {u"phraseText"_s, word->phraseText},
                                 {u"isCustom"_s, !word->isAutoHotword}});
    }
    return rows;
}

} // namespace

QVariantList DictionaryPageModel::words() const
{
    return wordRows(hotwordEntries());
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
    Q_EMIT searchResultsChanged();
}

std::vector<std::shared_ptr<DictionaryEntry>> DictionaryPageModel::filteredEntries() const
{
    const QString query = m_searchText.trimmed();
    if (query.isEmpty())
        return {};
    std::vector<std::shared_ptr<DictionaryEntry>> found;
    for (const auto& word : hotwordEntries()) {
        if (word->userTermText().contains(query, Qt::CaseInsensitive))
            found.push_back(word);
    }
    return found;
}

QVariantList DictionaryPageModel::searchResults() const
{
    return wordRows(filteredEntries());
}

std::shared_ptr<DictionaryEntry> DictionaryPageModel::entry(const QString& id) const
{
    const std::optional<QUuid> uuid = parseUuid(id);
    if (!uuid)
        return nullptr;
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const auto& e) { return e->id == *uuid; });
    return it == m_entries.end() ? nullptr : *it;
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
        refresh();
        return false;
    }
}

void DictionaryPageModel::saveHotword()
{
    const QString term = m_hotwordText.trimmed();
    if (term.isEmpty() || !m_context)
        return;
    // A word that went meanwhile (merged, or deleted by a sync) is added again.
    const auto edited = isEditing() ? entry(uuidString(m_editingID)) : nullptr;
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
    refresh();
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
    refresh();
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
