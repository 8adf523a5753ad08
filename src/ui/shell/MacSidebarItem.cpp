/*
 * Gives each sidebar page its fixed Chinese title.
 */
#include "ui/shell/MacSidebarItem.h"

namespace velliper {

QString sidebarTitle(MacSidebarItem item)
{
    switch (item) {
    case MacSidebarItem::Home:
        return QStringLiteral("工作台");
    case MacSidebarItem::History:
        return QStringLiteral("历史");
    case MacSidebarItem::Dictionary:
        return QStringLiteral("词典");
    case MacSidebarItem::Memory:
        return QStringLiteral("记忆");
    case MacSidebarItem::Mode:
        return QStringLiteral("统计");
    case MacSidebarItem::Settings:
        return QStringLiteral("设置");
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new page lacks a title.
    return {};
}

} // namespace velliper
