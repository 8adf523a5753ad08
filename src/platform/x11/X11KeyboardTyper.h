#pragma once

#include "platform/KeyboardTyper.h"

#include <chrono>
#include <memory>

namespace velliper {
class ThreadExecutor;
}

namespace velliper::x11 {

class X11SpareKeyFilter;

// Synthetic typing with XTest on a connection of its own. A character the keyboard map carries in
// its first group is typed with its own key (and Shift for the second level); any other character
// is typed with a spare keycode (one without symbols) remapped to the character's keysym. Each
// spare carries one character per batch, and a batch's spares change together in one map change
// (each change makes every client re-read its keymap); before they change for the next batch the
// focused client must have read the keys of the last one, because a client re-reads the map when
// it handles the change notice and would type the newer character for an older key. The typer
// waits for that with a _NET_WM_PING to the focused top-level window (its answer comes after
// every event queued before it), or for a fixed time when the window does not answer pings. At
// the end Caps Lock and the layout group, set to plain typing for the duration, are put back at
// once; the spares are emptied again after the call has returned, once the focused client has
// read the keys (or the fixed time has passed): the caller waits for the X server only, never for
// that client. A client that leaves one ping unanswered is not pinged again within the call.
//
// Before typing it waits for modifier keys the user still holds (a held Control would turn the
// text into shortcuts) and gives up when they stay down. It types nothing when no window would
// get the keys (no focus, or the focus on the root and the pointer over no window).
//
// A window whose class names a terminal emulator (X11TerminalClasses) counts as a terminal.
//
// The process's own Qt connection is not told of the spares' changes while none of its windows
// has the focus (X11SpareKeyFilter): Qt would re-read the whole keymap at each.
//
// Threads: see KeyboardTyper. The connection is used on a thread of the typer's own
// ("com.norvessa.velliper.mac.x11-typing"), which needs a QCoreApplication while the typer lives;
// its destructor waits for the spares to be given back.
class X11KeyboardTyper final : public KeyboardTyper
{
public:
    struct Configuration
    {
        int maximumSpareKeycodes = 64;
        std::chrono::milliseconds pingTimeout {2000};
        std::chrono::milliseconds unansweredClientWait {60};
        std::chrono::milliseconds modifierReleaseWait {1000};
    };

    X11KeyboardTyper();
    explicit X11KeyboardTyper(Configuration configuration);
    ~X11KeyboardTyper() override;

    bool isAvailable() override;
    bool focusIsTerminal() override;
    // The focused window, or a window holding it, states this process's id (_NET_WM_PID) and,
    // where it names one, this host (WM_CLIENT_MACHINE), as Qt's windows do.
    bool focusIsInThisProcess() override;
    bool typeLines(const QStringList& lines, std::stop_token stop) override;
    // After two pings answered by the focused client (or the fixed wait each when it does not
    // answer), on the typer's thread.
    void afterKeysHandled(std::function<void()> action) override;
    // Returns once what the last calls left to do (the spares, afterKeysHandled) is done.
    void waitUntilIdle();

private:
    class Session;
    Session* session();

    const Configuration m_configuration;
    std::unique_ptr<X11SpareKeyFilter> m_filter;
    std::unique_ptr<Session> m_session; // on the thread only
    std::unique_ptr<ThreadExecutor> m_thread;
};

} // namespace velliper::x11
