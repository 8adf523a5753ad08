#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace velliper;

TEST(UserDefaultsSmoke, SetAndRead)
{
    auto& defaults = UserDefaults::standard();
    defaults.set(QStringLiteral("a"), 5);
    EXPECT_EQ(defaults.integer(QStringLiteral("a")), 5);
}
