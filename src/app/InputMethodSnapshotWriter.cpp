/*
 * Gathers requests as bits and works them off in one task on the background pool. request() sets a
 * bit and starts drain() unless it is already running; drain() takes the bits together, rewrites
 * those files and looks again until none is left. m_mutex guards the bits and the draining flag
 * and is not held during a rewrite. m_storeSaves counts the store's saves, by which a rewrite
 * learns whether the rows it read are still current.
 */
#include "app/InputMethodSnapshotWriter.h"

#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "foundation/Background.h"
#include "foundation/EscapedErrors.h"
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"
#include "platform/ModelContext.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace velliper {

InputMethodSnapshotWriter::InputMethodSnapshotWriter(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    // Direct: counted on the saving thread before its save() returns, so before the saver can
    // write a snapshot of its own.
    QObject::connect(
        &NotificationCenter::shared(), &NotificationCenter::posted, &m_saveObserver,
        [this](const Notification& notification) {
            if (notification.name == QStringView(kModelStoreDidSaveNotification))
                ++m_storeSaves;
        },
        Qt::DirectConnection);
}

InputMethodSnapshotWriter::~InputMethodSnapshotWriter()
{
    QObject::disconnect(&NotificationCenter::shared(), nullptr, &m_saveObserver, nullptr);
    // The pool task works on this object's members, so they must not go while it runs.
    waitForIdle();
}

void InputMethodSnapshotWriter::request(Snapshot snapshot)
{
    std::lock_guard guard(m_mutex);
    // Asking twice for one file sets the same bit and costs one rewrite; both files together make
    // 3.
    m_pending |= unsigned(snapshot);
    if (m_draining)
        return;
    // Set under the lock before the task starts, so two callers at once cannot start two tasks.
    m_draining = true;
    backgroundThreadPool().start([this] { drain(); });
}

void InputMethodSnapshotWriter::waitForIdle()
{
    std::unique_lock guard(m_mutex);
    // m_draining falls only when no bit is left, so this covers the requests made before the call,
    // and also those that arrive before the task finds nothing to do.
    m_idle.wait(guard, [this] { return !m_draining; });
}

void InputMethodSnapshotWriter::drain()
{
    for (;;) {
        unsigned pending = 0;
        {
            std::lock_guard guard(m_mutex);
            // Taken and cleared in one step under the lock: a request that comes later sets its
            // bit anew and is found on the next turn.
            pending = std::exchange(m_pending, 0u);
            if (pending == 0) {
                // Cleared under the same lock that found no bits. Were the lock released in
                // between, a request could see the flag still set, start no task and leave its bit
                // lying.
                m_draining = false;
                // Notified with the lock held, so a destructor waiting in waitForIdle() cannot go
                // on to destroy m_idle during this call.
                m_idle.notify_all();
                return;
            }
        }
        for (const Snapshot snapshot : {Snapshot::Dictionary, Snapshot::Memories}) {
            if (pending & unsigned(snapshot))
                rewrite(snapshot);
        }
    }
}

void InputMethodSnapshotWriter::rewrite(Snapshot snapshot)
{
    // An exception must not leave the pool task: m_draining would stay set and waitForIdle() would
    // never return. Caught here, it costs one file's rewrite and drain() goes on.
    try {
        if (snapshot == Snapshot::Dictionary) {
            rewriteFromUnchangedStore(
                snapshot, InputMethodDictionarySnapshotStore::lock(),
                InputMethodDictionarySnapshotStore::kFileName,
                [] { return DictionaryPhraseStore::phrases(true); },
                &InputMethodDictionarySnapshotStore::encode);
        } else {
            rewriteFromUnchangedStore(
                snapshot, InputMethodFavoriteShortcutSnapshotStore::lock(),
                InputMethodFavoriteShortcutSnapshotStore::kFileName,
                [] { return FavoriteShortcutStore::shortcuts(true); },
                &InputMethodFavoriteShortcutSnapshotStore::encode);
        }
    } catch (...) {
        reportEscapedError(lcApp(),
                           snapshot == Snapshot::Dictionary ? u"snapshot.dictionary"_s
                                                            : u"snapshot.memories"_s,
                           std::current_exception());
    }
}

template<typename Read, typename Encode>
void InputMethodSnapshotWriter::rewriteFromUnchangedStore(Snapshot snapshot, std::mutex& fileLock,
                                                          const char16_t* fileName, Read read,
                                                          Encode encode)
{
    // The store is read without the file's lock, which is taken after the store's context lock.
    // Each retry follows a save, so a burst of saves ends them.
    for (;;) {
        // Taken before the read, so that a save during the read shows as well: with 4 here and 5
        // at the check, the rows may be stale and are read again.
        const quint64 savesBefore = m_storeSaves.load();
        const auto rows = read();
        if (m_configuration.afterRead)
            m_configuration.afterRead(snapshot);
        std::lock_guard guard(fileLock);
        // Checked with the file's lock held, so a saver that takes the same lock after this check
        // writes later, and its newer file is the one that stays.
        if (m_storeSaves.load() == savesBefore) {
            // This one function writes both files; the name tells which.
            InputMethodDictionarySnapshotStore::writeSnapshotFile(QString::fromUtf16(fileName),
                                                                  [&] { return encode(rows); });
            return;
        }
    }
}

} // namespace velliper
