#include "foundation/Logging.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velliper {

const QLoggingCategory& logCategory(const char* category)
{
    static std::mutex mutex;
    // QLoggingCategory keeps a pointer to its name, so names live as long as the categories.
    static std::deque<std::string> names;
    static std::map<std::string, std::unique_ptr<QLoggingCategory>, std::less<>> categories;

    std::lock_guard lock(mutex);
    const std::string_view key(category);
    if (auto found = categories.find(key); found != categories.end())
        return *found->second;
    const std::string& name = names.emplace_back(std::string(kLogSubsystem) + '.' + category);
    auto created = std::make_unique<QLoggingCategory>(name.c_str(), QtInfoMsg);
    const QLoggingCategory& result = *created;
    categories.emplace(std::string(key), std::move(created));
    return result;
}

} // namespace velliper
