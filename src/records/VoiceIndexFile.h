#pragma once

#include "foundation/Error.h"
#include "foundation/FileLock.h"
#include "foundation/Json.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

namespace velliper {

// "index.json" of a voice store: a JSON array of records, newest first, beside the audio files.
// Records are read one by one, so one damaged record costs only itself; a file that could not be
// read whole is kept as "index.json.bad" before it is replaced, so nothing is lost silently.
// Every writer of the folder holds its lock (writeLock()) from its first file to its last, so
// that the opening clean-up (removeLeftovers()) never takes a file a live write still owns.
//
// Not thread-safe: the owning store serialises its calls. Writes throw velliper::Error.
class VoiceIndexFile
{
public:
    static constexpr int kMaxItems = 20;
    // The audio the stores keep: 16 kHz mono signed 16-bit.
    static constexpr double kBytesPerSecond = 16000.0 * 2.0;

    explicit VoiceIndexFile(QString directory);

    const QString& directory() const { return m_directory; }
    QString indexPath() const;
    QString asidePath() const;
    // The path of a file the index names, or nothing when the name is not one plain file name or
    // is one of the folder's own (the index, its copy aside, a temporary copy).
    std::optional<QString> memberPath(const QString& fileName) const;

    // Creates the folder and waits for its writers' lock (FileLock::onFolder).
    FileLock writeLock() const;

    struct Leftovers
    {
        int audio = 0;
        int temporaries = 0;
        // Audio that no readable record names, kept because the index or its copy aside could not
        // be read and may name it.
        QStringList unclaimed;
    };
    // What writers that died left, removed when no writer holds the folder's lock: temporary
    // copies, and ".pcm" files that no record of the index or of its copy aside names under
    // `audioKeys`. Audio is removed only when both files were read (or are absent): while either
    // is present but cannot be read as a JSON array of records naming their audio as text, what
    // it names is unknown and the unnamed audio stays, listed as unclaimed.
    Leftovers removeLeftovers(const QStringList& audioKeys) const;

    // Records as read, newest first (stable by createdAt). `unreadableBytes` holds the file's bytes
    // when any part of it (the whole file or one record) could not be decoded.
    template<typename Item>
    struct Loaded
    {
        QList<Item> items;
        QByteArray unreadableBytes;
        bool damaged = false;
    };

    template<typename Item>
    Loaded<Item> load() const
    {
        Loaded<Item> loaded;
        const RawFile raw = readRaw();
        loaded.damaged = raw.damaged;
        for (qsizetype i = 0; i < raw.records.size(); ++i) {
            try {
                loaded.items.append(Item::fromJson(json::objectAt(raw.records, i)));
            } catch (const Error&) {
                loaded.damaged = true;
            }
        }
        if (loaded.damaged)
            loaded.unreadableBytes = raw.bytes;
        std::stable_sort(loaded.items.begin(), loaded.items.end(),
                         [](const Item& a, const Item& b) { return a.createdAt > b.createdAt; });
        return loaded;
    }

    // Replaces the index with `items` (already in order), keeping a damaged original aside
    // first. Throws velliper::Error; the file on disk is then as before.
    template<typename Item>
    void save(const QList<Item>& items, const Loaded<Item>& loadedFrom) const
    {
        QJsonArray array;
        for (const Item& item : items)
            array.append(item.toJson());
        write(array, loadedFrom.damaged, loadedFrom.unreadableBytes);
    }

    // Removes the records after the first kMaxItems from `items` and returns them.
    template<typename Item>
    static QList<Item> trim(QList<Item>& items)
    {
        if (items.size() <= kMaxItems)
            return {};
        QList<Item> dropped = items.mid(kMaxItems);
        items.resize(kMaxItems);
        return dropped;
    }

    // Removes a file the index names; failures (and names that are not plain file names) are
    // ignored.
    void removeMember(const QString& fileName) const;

private:
    struct RawFile
    {
        QByteArray bytes;
        QJsonArray records;
        bool damaged = false;
    };
    RawFile readRaw() const;
    static RawFile readRaw(const QString& path);
    void write(const QJsonArray& records, bool keepAside, const QByteArray& original) const;

    QString m_directory;
};

} // namespace velliper
