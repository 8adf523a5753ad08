/*
 * Expands the header's lists into three things: the definition of each `lc` accessor, a constexpr
 * table of their addresses, and a table pairing some accessors with the name telemetry expects. A
 * new line in a list therefore reaches all its tables without an edit here.
 */
#include "foundation/Logging.h"

#include <array>
#include <cstring>

namespace velliper {

#define VELLIPER_DEFINE_LOG_CATEGORY(Name)                                                         \
    Q_LOGGING_CATEGORY(lc##Name, VELLIPER_LOG_SUBSYSTEM "." #Name, QtInfoMsg)
VELLIPER_LOG_CATEGORIES(VELLIPER_DEFINE_LOG_CATEGORY)
#undef VELLIPER_DEFINE_LOG_CATEGORY

namespace {

#define VELLIPER_LIST_LOG_CATEGORY(Name) &lc##Name,
constexpr std::array kAllCategories {VELLIPER_LOG_CATEGORIES(VELLIPER_LIST_LOG_CATEGORY)};
#undef VELLIPER_LIST_LOG_CATEGORY

struct StoredCategoryName
{
    LogCategoryFunction category;
    const char* name;
};

#define VELLIPER_STORED_LOG_CATEGORY_NAME(Name, StoredName) {&lc##Name, #StoredName},
constexpr StoredCategoryName kStoredNames[] {
    VELLIPER_STORED_LOG_CATEGORY_NAMES(VELLIPER_STORED_LOG_CATEGORY_NAME)};
#undef VELLIPER_STORED_LOG_CATEGORY_NAME

} // namespace

std::span<const LogCategoryFunction> allLogCategories()
{
    return kAllCategories;
}

QString storedCategoryName(const QLoggingCategory& category)
{
    for (const StoredCategoryName& stored : kStoredNames) {
        // Compared by address: each accessor returns a reference to one static category object.
        if (&stored.category() == &category)
            return QString::fromLatin1(stored.name);
    }
    // Section -1 is the text after the last dot, so "x.mac.Network" gives "Network".
    return QString::fromLatin1(category.categoryName()).section(u'.', -1);
}

} // namespace velliper
