#pragma once

#include "dictation/VoicePipeline.h"
#include "dictionary/DictionaryEntry.h"

#include <QObject>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

namespace velliper {

class ModelContainer;
class ModelContext;

// What the dictionary page uses. Empty members fall back to the running application's services.
struct DictionaryPageServices
{
    std::shared_ptr<ModelContainer> container; // the shared dictionary store when empty
    // Asks the service for a saved word's pronunciation aliases, written back through the
    // context; the alias generator when empty.
    std::function<void(QUuid id, QString term, ModelContext* context)> refreshAliases;
    // Rewrites the input method's dictionary snapshot from the store; the snapshot store when
    // empty.
    std::function<void()> rewriteSnapshot;
    // Queues the delete of an entry for the account service; data sync when empty.
    std::function<void(QUuid id, Timestamp modifiedAt)> deleteRemotely;
};

// The dictionary page with its word editor and search sheet: the custom phrases of the store
// (typed and learned), newest activity first; adding, editing and deleting a word.
//
// It works on one object-store context of its own (the window's), which it saves after each
// change; a save that fails is rolled back, so the list never shows what the store does not
// hold, and the editor stays open with the typed word. The list is read again after every save
// of the store in this process.
//
// Main thread only. Nothing throws; a store that cannot be opened gives an empty page.
class DictionaryPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QVariantList words READ words NOTIFY entriesChanged)
    Q_PROPERTY(bool showHotwordPopup READ showHotwordPopup NOTIFY editorChanged)
    Q_PROPERTY(QString editorTitle READ editorTitle NOTIFY editorChanged)
    Q_PROPERTY(QString hotwordText READ hotwordText WRITE setHotwordText NOTIFY hotwordTextChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY hotwordTextChanged)
    Q_PROPERTY(bool showSearchSheet READ showSearchSheet WRITE setShowSearchSheet NOTIFY
                   showSearchSheetChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QVariantList searchResults READ searchResults NOTIFY searchResultsChanged)

public:
    explicit DictionaryPageModel(DictionaryPageServices services, QObject* parent = nullptr);
    ~DictionaryPageModel() override;

    // The custom phrases in the page's order (latest activity first), as the context holds them.
    std::vector<std::shared_ptr<DictionaryEntry>> hotwordEntries() const;
    // Copies of them, for work off the main thread (a recording's retry).
    DictionaryEntries hotwordEntrySnapshot() const;
    qsizetype wordCount() const;

    // One entry per word: "id", "phraseText", "isCustom" (typed, not learned).
    QVariantList words() const;
    bool showHotwordPopup() const { return m_showHotwordPopup; }
    bool isEditing() const { return !m_editingID.isNull(); }
    QString editorTitle() const;
    QString hotwordText() const { return m_hotwordText; }
    void setHotwordText(const QString& text);
    bool canSave() const { return !m_hotwordText.trimmed().isEmpty(); }
    bool showSearchSheet() const { return m_showSearchSheet; }
    void setShowSearchSheet(bool show);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    // The words whose term contains the trimmed query, case-insensitively, in the page's
    // order; none for a blank query.
    QVariantList searchResults() const;
    std::vector<std::shared_ptr<DictionaryEntry>> filteredEntries() const;

    Q_INVOKABLE void startAdding();
    Q_INVOKABLE void startEditing(const QString& id);
    Q_INVOKABLE void closeEditor();
    // Saves the trimmed word (nothing for a blank one), asks for its aliases, rewrites the
    // snapshot and closes the editor.
    Q_INVOKABLE void saveHotword();
    Q_INVOKABLE void deleteEntry(const QString& id);
    // The search sheet's "关闭": empties the query, then closes the sheet.
    Q_INVOKABLE void closeSearch();
    // The search sheet's edit button: closes the sheet (the query stays), then edits the word.
    Q_INVOKABLE void editFromSearch(const QString& id);

    // Reads the entries again from the store.
    void refresh();
    // While inactive (its window closed) the model holds no entries and does not follow the
    // store's saves; the editor's and the search's state stay. Becoming active reads the entries
    // again.
    void setActive(bool active);
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void entriesChanged();
    void editorChanged();
    void hotwordTextChanged();
    void showSearchSheetChanged();
    void searchTextChanged();
    void searchResultsChanged();

private:
    std::shared_ptr<DictionaryEntry> entry(const QString& id) const;
    // Saves the context; on failure rolls it back and says so.
    bool save(const char* operation);
    void setEditor(bool show, QUuid editingID, const QString& text);

    DictionaryPageServices m_services;
    std::unique_ptr<ModelContext> m_context;
    std::vector<std::shared_ptr<DictionaryEntry>> m_entries; // newest modification first
    bool m_active = true;
    bool m_showHotwordPopup = false;
    QUuid m_editingID;
    QString m_hotwordText;
    bool m_showSearchSheet = false;
    QString m_searchText;
};

} // namespace velliper
