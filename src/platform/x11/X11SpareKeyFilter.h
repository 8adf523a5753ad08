#pragma once

#include <QAbstractNativeEventFilter>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velliper::x11 {

// Keeps the typer's changes of its spare keycodes from this process's own X connection. Qt
// re-reads the whole keymap on the GUI thread at every map change it is told of (a dozen X round
// trips with large replies, 10-40 ms while the server is busy typing), and the typer makes one per
// batch of characters. A change of spare keycodes only, with no key type changed, changes nothing
// the process needs while none of its windows has the keyboard focus: the spares type into another
// window, and the typer gives them back exactly as they were. When one of the process's windows
// has the focus every change goes through, so that it reads the keys it is typed.
//
// Threads: created, installed and called on the GUI thread; setSpares() from any thread.
class X11SpareKeyFilter final : public QAbstractNativeEventFilter
{
public:
    // Installs itself on the application when it is a Qt GUI application on X11 (otherwise it
    // filters nothing); removes itself when destroyed.
    X11SpareKeyFilter();
    ~X11SpareKeyFilter() override;
    X11SpareKeyFilter(const X11SpareKeyFilter&) = delete;
    X11SpareKeyFilter& operator=(const X11SpareKeyFilter&) = delete;

    // XKB's first event code and the span of the spare keycodes, from the start of a typing call
    // until releaseSpares().
    void setSpares(int xkbEventBase, int lowest, int highest);
    // The spares are given back: their notices still reach the GUI thread for a moment, then no
    // change is kept back any longer (another program may give those keycodes keys of their own).
    void releaseSpares();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether an XKB map notice (32 bytes on the wire) changes the keys in [lowest, highest] only
    // and no key type or virtual modifier.
    static bool changesOnlyKeys(const unsigned char* notice, int lowest, int highest);

private:
    bool m_installed = false;
    // XKB's event code << 16 | lowest spare << 8 | highest spare; 0 while there are none.
    std::atomic<std::uint32_t> m_spares {0};
    // On the steady clock, in ns.
    std::atomic<std::int64_t> m_keptUntil {0};
};

} // namespace velliper::x11
