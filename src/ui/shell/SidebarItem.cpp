/*
 * Maps each page to its fixed Chinese title through a switch.
 */
#include "ui/shell/SidebarItem.h"

namespace velliper {

QString sidebarTitle(SidebarItem item)
{
    switch (item) {
    case SidebarItem::Home:
        return QStringLiteral("工作台");
    case SidebarItem::History:
        return QStringLiteral("历史");
    case SidebarItem::Dictionary:
        return QStringLiteral("词典");
    case SidebarItem::Memory:
        return QStringLiteral("记忆");
    case SidebarItem::Mode:
        return QStringLiteral("统计");
    case SidebarItem::Settings:
        return QStringLiteral("设置");
    }
    // Reached only by a value outside the named cases, which yields a null string.
    return {};
}

} // namespace velliper
