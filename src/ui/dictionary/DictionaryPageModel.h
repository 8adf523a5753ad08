#pragma once

#include "dictation/VoicePipeline.h"
#include "dictionary/DictionaryEntry.h"
#include "ui/dictionary/DictionaryWordList.h"

#include <QObject>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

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
    // Has the input method's dictionary snapshot rewritten from the store; returns at once in the
    // application (its snapshot writer); written here, synchronously, when empty.
    std::function<void()> rewriteSnapshot;
    // Queues the delete of an entry for the account service; data sync when empty.
    std::function<void(QUuid id, Timestamp modifiedAt)> deleteRemotely;
};

// The dictionary page with its word editor and search sheet: the custom phrases of the store
// (typed and learned), newest activity first; adding, editing and deleting a word.
//
// It works on one object-store context of its own (the window's), which it saves after each
// change; a save that fails is rolled back, so the list never shows what the store does not
// hold, and the editor stays open with the typed word. A change of its own shows in the lists at
// once. The words are read on the background pool, when the model is made or becomes active and
// after every save of dictionary entries in this process, and the lists take the difference row
// by row; `loaded` tells whether they hold a read yet.
//
// Main thread only. Nothing throws; a store that cannot be opened gives an empty page.
class DictionaryPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(velliper::DictionaryWordList* wordList READ wordList CONSTANT)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
    Q_PROPERTY(bool showHotwordPopup READ showHotwordPopup NOTIFY editorChanged)
    Q_PROPERTY(QString editorTitle READ editorTitle NOTIFY editorChanged)
    Q_PROPERTY(QString hotwordText READ hotwordText WRITE setHotwordText NOTIFY hotwordTextChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY hotwordTextChanged)
    Q_PROPERTY(bool showSearchSheet READ showSearchSheet WRITE setShowSearchSheet NOTIFY
                   showSearchSheetChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The words whose term contains the trimmed query, case-insensitively, in the page's order;
    // none for a blank query.
    Q_PROPERTY(velliper::DictionaryWordList* searchList READ searchList CONSTANT)

public:
    explicit DictionaryPageModel(DictionaryPageServices services, QObject* parent = nullptr);
    ~DictionaryPageModel() override;

    using Words = std::vector<std::shared_ptr<const DictionaryEntry>>;

    // The custom phrases in the page's order (latest activity first), as last read or changed.
    const Words& hotwordEntries() const { return m_words; }
    // Copies of them, for work off the main thread (a recording's retry); read from the store
    // off the main thread when no read has landed yet. Needs nothing of the page once started.
    QCoro::Task<DictionaryEntries> hotwordEntrySnapshot() const;
    qsizetype wordCount() const { return qsizetype(m_words.size()); }

    DictionaryWordList* wordList() const { return m_wordList; }
    DictionaryWordList* searchList() const { return m_searchList; }
    bool isLoaded() const { return m_loaded; }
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
    // The words of searchList().
    Words filteredEntries() const;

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

    // Reads the words again from the store, on the background pool.
    void refresh();
    // While inactive (its window closed) the model holds no entries and does not follow the
    // store's saves; the editor's and the search's state stay. Becoming active reads the words
    // again.
    void setActive(bool active);
    bool isActive() const { return m_active; }

Q_SIGNALS:
    // The words changed (a read landed, or a change of the page's own).
    void entriesChanged();
    void loadedChanged();
    void editorChanged();
    void hotwordTextChanged();
    void showSearchSheetChanged();
    void searchTextChanged();

private:
    std::shared_ptr<const DictionaryEntry> entry(const QString& id) const;
    // The context's own record with this id; null when it is gone or cannot be read.
    std::shared_ptr<DictionaryEntry> contextEntry(const QUuid& id) const;
    // Saves the context; on failure rolls it back and says so.
    bool save(const char* operation);
    void setEditor(bool show, QUuid editingID, const QString& text);
    QCoro::Task<> readWords();
    void setWords(Words words);
    // A change of the page's own: the word with `id` as the context now holds it, or gone.
    void placeWord(const QUuid& id);
    void updateSearchList();

    DictionaryPageServices m_services;
    std::unique_ptr<ModelContext> m_context;
    Words m_words;
    DictionaryWordList* m_wordList = nullptr;
    DictionaryWordList* m_searchList = nullptr;
    bool m_loaded = false;
    bool m_reading = false;
    bool m_readWanted = false;
    quint64 m_ownChanges = 0; // a read that began before one of them is out of date
    bool m_active = true;
    bool m_showHotwordPopup = false;
    QUuid m_editingID;
    QString m_hotwordText;
    bool m_showSearchSheet = false;
    QString m_searchText;
};

} // namespace velliper
