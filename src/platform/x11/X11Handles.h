#pragma once

#include "foundation/UniqueHandle.h"

#include <X11/Xlib.h>
#include <cstdint>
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

} // namespace velliper::x11
