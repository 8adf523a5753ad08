#pragma once

#include "foundation/UniqueHandle.h"

#include <X11/Xlib.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <xcb/xcb.h>

namespace velliper::x11 {

// Memory that Xlib hands out and XFree releases (keysym lists, protocol atoms, window lists).
template<typename T>
using XMemory = UniqueHandle<T, XFree>;
using UniqueModifierMap = UniqueHandle<XModifierKeymap, XFreeModifiermap>;
// A reply of a property read through xcb (freed with free()).
using XcbPropertyReply = UniqueHandle<xcb_get_property_reply_t>;

// The first value of a CARDINAL property of format 32; none for anything else or no reply.
inline std::optional<std::uint32_t> firstCardinal(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32
        || xcb_get_property_value_length(reply) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
}

// The atoms of `names`, asked for together (one wait for all the replies); XCB_ATOM_NONE for any
// the server did not answer.
template<std::size_t N>
std::array<xcb_atom_t, N> internAtoms(xcb_connection_t* connection,
                                      const std::array<const char*, N>& names)
{
    std::array<xcb_intern_atom_cookie_t, N> cookies {};
    for (std::size_t i = 0; i < N; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, N> atoms {};
    for (std::size_t i = 0; i < N; ++i) {
        const UniqueHandle<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return atoms;
}

} // namespace velliper::x11
