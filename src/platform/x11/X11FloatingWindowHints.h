#pragma once

#include "platform/FloatingWindowHints.h"
#include "platform/x11/X11Display.h"

namespace velliper::x11 {

// The floating window hints of an X11 session: _NET_WM_DESKTOP 0xFFFFFFFF (every desktop) before
// the window is mapped, and a compositing manager (the owner of _NET_WM_CM_S<screen>) for
// transparency. Uses a connection of its own, opened on first use. Main thread only.
class X11FloatingWindowHints final : public FloatingWindowHints
{
public:
    void prepare(QWindow& window) override;
    bool drawsTransparency() override;

private:
    _XDisplay* display();

    UniqueDisplay m_display;
};

} // namespace velliper::x11
