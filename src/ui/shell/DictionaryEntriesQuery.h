#pragma once

#include "dictionary/DictionaryEntry.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace velliper {

class ModelContainer;

// Every dictionary entry of the object store, newest modification first, fetched afresh after
// each save of that store (in this process) and on refresh(). The dictionary page reads it; the
// main window watches its fingerprint.
//
// Main thread only. A store that cannot be read gives no entries.
class DictionaryEntriesQuery : public QObject
{
    Q_OBJECT
public:
    // `container` empty: the shared dictionary store.
    explicit DictionaryEntriesQuery(std::shared_ptr<ModelContainer> container = {},
                                    QObject* parent = nullptr);
    ~DictionaryEntriesQuery() override;

    const std::vector<DictionaryEntry>& entries() const { return m_entries; }
    void refresh();
    // One fetch of every entry, newest first (`container` empty: the shared store).
    static std::vector<DictionaryEntry> fetchAll(const std::shared_ptr<ModelContainer>& container);

    // dictionarySnapshotFingerprint() of the entries: what the main window watches.
    static QString fingerprint(const std::vector<DictionaryEntry>& entries);
    QString fingerprint() const { return fingerprint(m_entries); }

Q_SIGNALS:
    void entriesChanged();

private:
    std::shared_ptr<ModelContainer> m_container;
    std::vector<DictionaryEntry> m_entries;
};

} // namespace velliper
