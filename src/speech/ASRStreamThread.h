#pragma once

#include <QObject>
#include <QThread>

#include <mutex>
#include <set>

namespace velliper {

// The one thread that hosts every streaming session's socket and worker
// ("com.norvessa.velliper.mac.asr-stream"). Sessions are event driven, so one thread serves any
// number of them. Created on first use; at process exit it deletes the workers still registered
// (a process that exits mid-session) and stops. add() and remove() may be called from any thread.
class ASRStreamThread
{
public:
    static ASRStreamThread& shared();

    // An object living on the thread: the parent of sockets that outlive their worker.
    QObject* context() const { return m_context; }
    QThread* thread() { return &m_thread; }

    void add(QObject* worker);
    void remove(QObject* worker);

    ~ASRStreamThread();

private:
    ASRStreamThread();

    QThread m_thread;
    QObject* m_context = nullptr;
    std::mutex m_mutex;
    std::set<QObject*> m_workers;
};

} // namespace velliper
