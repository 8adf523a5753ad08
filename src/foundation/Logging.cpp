#include "foundation/Logging.h"

#include <array>
#include <cstring>

namespace velliper {

#define VELLIPER_DEFINE_LOG_CATEGORY(Name)                                                         \
    Q_LOGGING_CATEGORY(lc##Name, VELLIPER_LOG_SUBSYSTEM "." #Name, QtInfoMsg)
#define VELLIPER_DEFINE_RENAMED_LOG_CATEGORY(Name, Text)                                           \
    Q_LOGGING_CATEGORY(lc##Name, VELLIPER_LOG_SUBSYSTEM "." #Text, QtInfoMsg)
VELLIPER_LOG_CATEGORIES(VELLIPER_DEFINE_LOG_CATEGORY)
VELLIPER_RENAMED_LOG_CATEGORIES(VELLIPER_DEFINE_RENAMED_LOG_CATEGORY)
#undef VELLIPER_DEFINE_LOG_CATEGORY
#undef VELLIPER_DEFINE_RENAMED_LOG_CATEGORY

namespace {

#define VELLIPER_LIST_LOG_CATEGORY(Name) &lc##Name,
#define VELLIPER_LIST_RENAMED_LOG_CATEGORY(Name, Text) &lc##Name,
constexpr std::array kAllCategories {
    VELLIPER_LOG_CATEGORIES(VELLIPER_LIST_LOG_CATEGORY)
        VELLIPER_RENAMED_LOG_CATEGORIES(VELLIPER_LIST_RENAMED_LOG_CATEGORY)};
#undef VELLIPER_LIST_LOG_CATEGORY
#undef VELLIPER_LIST_RENAMED_LOG_CATEGORY

} // namespace

std::span<const LogCategoryFunction> allLogCategories()
{
    return kAllCategories;
}

} // namespace velliper
