#pragma once

#include "core/RawValueEnum.h"

#include <QString>

#include <array>

namespace velliper {

// The six pages of the main window, in sidebar order. The raw values are the case names; the
// selection lives only as long as the window and is never stored.
enum class MacSidebarItem { Home, History, Dictionary, Memory, Mode, Settings };

template<>
struct RawValueTable<MacSidebarItem>
{
    static constexpr std::array entries {
        RawValueEntry<MacSidebarItem> {MacSidebarItem::Home, u"home"},
        RawValueEntry<MacSidebarItem> {MacSidebarItem::History, u"history"},
        RawValueEntry<MacSidebarItem> {MacSidebarItem::Dictionary, u"dictionary"},
        RawValueEntry<MacSidebarItem> {MacSidebarItem::Memory, u"memory"},
        RawValueEntry<MacSidebarItem> {MacSidebarItem::Mode, u"mode"},
        RawValueEntry<MacSidebarItem> {MacSidebarItem::Settings, u"settings"},
    };
};

// The sidebar title of a page ("工作台", "历史", "词典", "记忆", "统计", "设置").
QString sidebarTitle(MacSidebarItem item);

} // namespace velliper
