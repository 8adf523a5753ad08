#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace velliper {

// Rewrites the input method's snapshot files (the dictionary's and the memories') from the shared
// store on the background pool, one rewrite at a time, so that neither the launch nor the main
// window waits for a dictionary of ten thousand entries. A request made while a rewrite of that
// file waits to start joins it; one made while it runs brings one more, which reads the store
// afresh. Of two files asked for together, the dictionary's is written first.
//
// The stores and the pages write the same files synchronously after their own saves. A rewrite
// that sees a store save between its read and its write reads again, so it never replaces a file
// that the saver wrote from newer rows.
//
// Any thread; nothing throws (a failed read or write leaves the old file, and an escaped error is
// reported). The destructor waits for the rewrites asked for before it.
class InputMethodSnapshotWriter
{
public:
    enum class Snapshot : unsigned { Dictionary = 1, Memories = 2 };

    struct Configuration
    {
        // Runs on the pool after each read of the store, before the file's lock is taken.
        std::function<void(Snapshot)> afterRead;
    };

    explicit InputMethodSnapshotWriter(Configuration configuration = {});
    ~InputMethodSnapshotWriter();

    void request(Snapshot snapshot);
    // Blocks until every rewrite asked for so far has been written.
    void waitForIdle();

private:
    void drain();
    void rewrite(Snapshot snapshot);
    template<typename Read, typename Encode>
    void rewriteFromUnchangedStore(Snapshot snapshot, std::mutex& fileLock,
                                   const char16_t* fileName, Read read, Encode encode);

    Configuration m_configuration;
    QObject m_saveObserver;
    std::atomic<quint64> m_storeSaves {0};
    std::mutex m_mutex;
    std::condition_variable m_idle;
    unsigned m_pending = 0; // Snapshot bits
    bool m_draining = false;
};

} // namespace velliper
