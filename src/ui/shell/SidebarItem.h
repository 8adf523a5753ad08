#pragma once

#include "core/RawValueEnum.h"

#include <QString>

#include <array>

namespace velliper {

// The six pages of the main window, in sidebar order. The raw values are the case names; the
// selection lives only as long as the window and is never stored.
enum class SidebarItem { Home, History, Dictionary, Memory, Mode, Settings };

template<>
struct RawValueTable<SidebarItem>
{
    static constexpr std::array entries {
        RawValueEntry<SidebarItem> {SidebarItem::Home, u"home"},
        RawValueEntry<SidebarItem> {SidebarItem::History, u"history"},
        RawValueEntry<SidebarItem> {SidebarItem::Dictionary, u"dictionary"},
        RawValueEntry<SidebarItem> {SidebarItem::Memory, u"memory"},
        RawValueEntry<SidebarItem> {SidebarItem::Mode, u"mode"},
        RawValueEntry<SidebarItem> {SidebarItem::Settings, u"settings"},
    };
};

// The sidebar title of a page ("工作台", "历史", "词典", "记忆", "统计", "设置").
QString sidebarTitle(SidebarItem item);

} // namespace velliper
