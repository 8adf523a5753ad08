#pragma once

#include <QAbstractNativeEventFilter>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velliper::x11 {

// Keeps the typer's changes of its spare keycodes from this process's own X connection. Qt
// re-reads the whole keymap on the GUI thread at every map change it is told of (a dozen X round
// trips with large replies, 10-40 ms while the server is busy typing), and the typer makes one per
// batch of characters. Such a change, which gives spares other symbols and no key type, changes
// nothing the process needs while none of its windows has the keyboard focus: the spares type into
// another window, and the typer gives them back exactly as they were. When one of the process's
// windows has the focus every change goes through, so that it reads the keys it is typed.
//
// Only notices that match a change the typer announced, key for key, are kept back. One change of
// the typer spans the keys from its lowest to its highest spare and carries the keys between them
// unchanged (the spares need not be neighbours), so lying inside that span says nothing about who
// changed a key: another program's change of other keys reaches Qt.
//
// Threads: created, installed and called on the GUI thread; expectChange() from any thread.
class X11SpareKeyFilter final : public QAbstractNativeEventFilter
{
public:
    // Installs itself on the application when it is a Qt GUI application on X11 (otherwise it
    // filters nothing); removes itself when destroyed.
    X11SpareKeyFilter();
    ~X11SpareKeyFilter() override;
    X11SpareKeyFilter(const X11SpareKeyFilter&) = delete;
    X11SpareKeyFilter& operator=(const X11SpareKeyFilter&) = delete;

    // The typer is about to change the key symbols of the keys [lowest, highest] in one request;
    // `xkbEventBase` is XKB's first event code. For 2 s, the notices of a change of exactly those
    // keys are kept back (the server sends several for one change: one per keyboard device it
    // reaches, the core keyboard's twice).
    void expectChange(int xkbEventBase, int lowest, int highest);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether an XKB map notice (32 bytes on the wire) can be the one of a request that changed
    // the key symbols of [lowest, highest]: its key symbols exactly those keys, its other key
    // parts inside them, and no key type or virtual modifier.
    static bool isNoticeOfChange(const unsigned char* notice, int lowest, int highest);

private:
    struct Expected
    {
        int xkbEventBase;
        int lowest;
        int highest;
        std::chrono::steady_clock::time_point until;
    };

    bool m_installed = false;
    std::mutex m_mutex;
    std::vector<Expected> m_expected; // oldest first; m_mutex
};

} // namespace velliper::x11
