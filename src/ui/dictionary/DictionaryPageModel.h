#pragma once

#include "dictation/VoicePipeline.h"
#include "dictionary/DictionaryEntry.h"
#include "ui/dictionary/DictionaryWordList.h"

#include <QObject>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <deque>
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
// The main thread only applies what changed: the words are read, sorted and made into rows on
// the background pool, where the difference to the rows shown is worked out too, and the words
// let go of go there as well. The words are read when the model is made or becomes active and
// after every save of dictionary entries in this process; `loaded` tells whether the lists hold
// a read yet. Adding, editing and deleting save through an object-store context of their own on
// the pool, one change at a time in the order asked; a change shows in the lists when its save
// has landed, and the editor closes then. A save that fails leaves the store and the lists as
// they were, and the editor stays open with the typed word. A result worked out from a list that
// has changed since (a read that began before a change of the page's own) is dropped and the
// words read again.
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
    // A change of the page's own (a word saved or deleted) is being written.
    Q_PROPERTY(bool saving READ isSaving NOTIFY savingChanged)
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
    const Words& hotwordEntries() const { return m_shown->words; }
    // Copies of them, for work off the main thread (a recording's retry); read from the store
    // off the main thread when no read has landed yet. Needs nothing of the page once started.
    QCoro::Task<DictionaryEntries> hotwordEntrySnapshot() const;
    qsizetype wordCount() const { return qsizetype(m_shown->words.size()); }

    DictionaryWordList* wordList() const { return m_wordList; }
    DictionaryWordList* searchList() const { return m_searchList; }
    bool isLoaded() const { return m_loaded; }
    bool showHotwordPopup() const { return m_showHotwordPopup; }
    bool isEditing() const { return !m_editingID.isNull(); }
    QString editorTitle() const;
    QString hotwordText() const { return m_hotwordText; }
    void setHotwordText(const QString& text);
    bool canSave() const { return !m_hotwordText.trimmed().isEmpty(); }
    bool isSaving() const { return m_writing; }
    bool showSearchSheet() const { return m_showSearchSheet; }
    void setShowSearchSheet(bool show);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    // The words of searchList().
    Words filteredEntries() const;

    Q_INVOKABLE void startAdding();
    Q_INVOKABLE void startEditing(const QString& id);
    Q_INVOKABLE void closeEditor();
    // Saves the trimmed word (nothing for a blank one, nor again while its save runs); once
    // saved, asks for its aliases, rewrites the snapshot and closes the editor.
    Q_INVOKABLE void saveHotword();
    // Deletes the word; once deleted, queues its remote delete.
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
    void savingChanged();
    void showSearchSheetChanged();
    void searchTextChanged();

private:
    // The words the lists show and the rows made of them, as one value: the pool works out the
    // next one from it while the lists keep showing it.
    struct Shown
    {
        Words words;
        std::vector<DictionaryWordRow> rows;
    };
    // A new Shown and the steps to it from the one it was worked out from.
    struct Update;
    // A change of the page's own, saved on the pool.
    struct Write
    {
        enum Kind { Save, Delete } kind;
        QUuid id; // the word edited or deleted; none for a new word
        QString term; // trimmed
        Timestamp at;
        quint64 editor = 0; // the editor the save came from
    };
    struct Written;

    std::shared_ptr<const DictionaryEntry> entry(const QString& id) const;
    void setEditor(bool show, QUuid editingID, const QString& text);
    QCoro::Task<> readWords();
    void queueWrite(Write write);
    QCoro::Task<> runWrites();
    // Shows `update` (worked out from m_shown); the words let go of go to the pool.
    void apply(Update update);
    void updateSearchList();

    DictionaryPageServices m_services;
    // The page's own context, only for alias refreshes to write through.
    std::unique_ptr<ModelContext> m_context;
    std::shared_ptr<const Shown> m_shown;
    DictionaryWordList* m_wordList = nullptr;
    DictionaryWordList* m_searchList = nullptr;
    bool m_loaded = false;
    bool m_reading = false;
    bool m_readWanted = false;
    quint64 m_ownChanges = 0; // a read that began before one of them is out of date
    std::deque<Write> m_writes;
    bool m_writing = false;
    bool m_active = true;
    bool m_showHotwordPopup = false;
    QUuid m_editingID;
    QString m_hotwordText;
    quint64 m_editor = 0; // counts editors opened and closed
    quint64 m_savingEditor = 0; // the editor whose save is queued or running
    bool m_showSearchSheet = false;
    QString m_searchText;
};

} // namespace velliper
