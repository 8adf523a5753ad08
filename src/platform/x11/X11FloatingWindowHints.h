#pragma once

#include "platform/FloatingWindowHints.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace velliper::x11 {

// The floating window hints of an X11 session, and a compositing manager (the owner of
// _NET_WM_CM_S<screen>) for transparency. Before each map the window is made sticky
// (_NET_WM_STATE_STICKY: every desktop for xfwm4, JWM, Mutter and KWin) and its last desktop
// (_NET_WM_DESKTOP) is taken away, so that the window manager puts it on the current desktop. Not
// _NET_WM_DESKTOP 0xFFFFFFFF: xfwm4 reads it as a desktop number on 64-bit machines and keeps the
// window on its last workspace, out of sight; a manager that sets that value for a sticky window
// and leaves it on the hidden window would do the same at the next map. Those writes wait for
// no reply: the names they need are asked for when the window is created. Everything goes through
// Qt's own connection, ordered with its map request.
// The window manager's changes of such a window's states (_NET_WM_STATE, WM_STATE) are not passed
// on to Qt: it would read each back with a round trip to the server on the GUI thread, several
// at every map while the manager is busy with the window, for states (minimised, maximised, full
// screen) a floating panel never takes. Main thread only.
class X11FloatingWindowHints final : public FloatingWindowHints, private QAbstractNativeEventFilter
{
public:
    ~X11FloatingWindowHints() override;
    void windowCreated(QWindow& window) override;
    void prepare(QWindow& window) override;
    bool drawsTransparency() override;

private:
    struct Atoms
    {
        std::uint32_t wmDesktop = 0;
        std::uint32_t wmState = 0;
        std::uint32_t sticky = 0;
        std::uint32_t icccmState = 0; // WM_STATE
    };
    static Atoms internAtoms(xcb_connection_t* connection);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override;

    std::optional<Atoms> m_atoms;
    struct Window
    {
        QPointer<QWindow> window;
        std::uint32_t id = 0;
    };
    QList<Window> m_windows; // whose state notices Qt does not get
    bool m_filtering = false;
};

} // namespace velliper::x11
