#include "platform/UserDefaults.h"

#include "foundation/Paths.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace velliper;

TEST(UserDefaultsSmoke, SetAndRead)
{
    auto& defaults = UserDefaults::standard();
    defaults.set(QStringLiteral("a"), 5);
    EXPECT_EQ(defaults.integer(QStringLiteral("a")), 5);
}

namespace {

QVariant createIfAbsent(const QVariant& current, const QString& candidate)
{
    return current.isValid() ? QVariant() : QVariant(candidate);
}

QByteArray fileWithString(const QString& key, const QString& value)
{
    return QStringLiteral(R"({"format":"velliper.defaults","version":1,"values":{"%1":{"type":"string","value":"%2"}}})")
        .arg(key, value)
        .toUtf8();
}

} // namespace

TEST(UserDefaultsUpdateNow, WritesTheFileBeforeReturning)
{
    auto& defaults = UserDefaults::standard();
    const QVariant stored = defaults.updateNow(QStringLiteral("id"), [](const QVariant& current) {
        return createIfAbsent(current, QStringLiteral("first"));
    });
    EXPECT_EQ(stored.toString(), QStringLiteral("first"));
    EXPECT_EQ(defaults.string(QStringLiteral("id")), QStringLiteral("first"));

    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("first"));
}

TEST(UserDefaultsUpdateNow, SeesAnotherProcesssValueThatMemoryHasNotPickedUp)
{
    auto& defaults = UserDefaults::standard();
    defaults.set(QStringLiteral("other"), 1);
    ASSERT_TRUE(defaults.synchronize());
    // Another process stores the id behind this process's back.
    paths::writeFileAtomically(defaults.filePath(),
                               fileWithString(QStringLiteral("id"), QStringLiteral("theirs")));

    const QVariant stored = defaults.updateNow(QStringLiteral("id"), [](const QVariant& current) {
        return createIfAbsent(current, QStringLiteral("mine"));
    });
    EXPECT_EQ(stored.toString(), QStringLiteral("theirs"));
    EXPECT_EQ(defaults.string(QStringLiteral("id")), QStringLiteral("theirs"));
}

TEST(UserDefaultsUpdateNow, ConcurrentFirstUsesAgreeOnOneValue)
{
    auto& defaults = UserDefaults::standard();
    std::vector<std::thread> threads;
    std::vector<QString> results(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&defaults, &results, i] {
            results[i] = defaults
                             .updateNow(QStringLiteral("id"),
                                        [i](const QVariant& current) {
                                            return createIfAbsent(current, QString::number(i));
                                        })
                             .toString();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const QString& result : results)
        EXPECT_EQ(result, results.front());
    EXPECT_EQ(defaults.string(QStringLiteral("id")), results.front());
}
