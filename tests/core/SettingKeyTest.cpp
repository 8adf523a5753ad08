/*
 * Checks typed setting keys: how a stored value becomes the key's type, what a write leaves in the
 * settings object and its file, and how changes reach an observer. A key is a small description
 * (name, default, suite, persistence, rule) and the values live in shared UserDefaults objects, so
 * tests use names starting with "t." and can see each other's leftovers under the same name.
 * Writes show up in memory at once but reach the file later, so tests that inspect the file call
 * synchronize() first or use an immediate key.
 */
#include "core/settings/SettingKey.h"

#include "core/VoiceOutputMode.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

using namespace velliper;

namespace {

// Keys that name no suite live in this object too, which is why the helpers can write here and
// read through the key.
UserDefaults& group()
{
    return settingsFor(SettingsSuite::AppGroup);
}

// A key's node as another process would read it from the file now.
QJsonObject nodeOnDisk(const UserDefaults& defaults, const QString& key)
{
    QFile file(defaults.filePath());
    // A file that can't be opened gives the same empty object as a missing key, so an isEmpty()
    // check covers both cases.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("values"))
        .toObject()
        .value(key)
        .toObject();
}

// Builds the expected file entry: each value is stored beside a tag for its type, as in type
// "integer" with value 2.
QJsonObject node(const char* type, const QJsonValue& value)
{
    return {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("value"), value}};
}

// Stores each value under the key's name and checks what the key reads.
template<typename Value>
void expectReads(const SettingKey<Value>& key, const std::vector<std::pair<QVariant, Value>>& cases)
{
    // Each case overwrites the one before it under the same name, so no cleanup is needed between
    // them.
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(QStringLiteral("%1 <- %2 %3")
                         .arg(key.key(), QLatin1String(stored.typeName()), stored.toString())
                         .toStdString());
        group().set(key.key(), stored);
        EXPECT_EQ(key.value(), expected);
        // The same conversion applied directly to a variant; it must agree with the read through
        // the settings object.
        EXPECT_EQ(key.valueOf(stored), expected);
    }
    // Removing the entry lets the last check see the default and leaves nothing behind for later
    // tests that reuse the name.
    group().removeObject(key.key());
    EXPECT_EQ(key.value(), key.defaultValue) << "absent";
}

QVariant integer(qint64 value)
{
    // Fixes the variant's type to a 64-bit integer; a bare literal such as 3 would make an int
    // variant.
    return QVariant::fromValue(value);
}

} // namespace

TEST(SettingKeyReading, EachValueTypeReadsItsOwnStoredFormOrTheDefault)
{
    // The default is true, so the last row shows that a byte array reads as false and does not
    // fall back to the default.
    expectReads(SettingKey<bool> {.name = u"t.bool", .defaultValue = true},
                {{false, false},
                 {integer(0), false},
                 {integer(3), true},
                 {QStringLiteral("YES"), true},
                 {QStringLiteral("no"), false},
                 {QByteArray("1"), false}});
    // Conversion is lenient here: 2.9 is cut to 2, "42abc" yields its leading digits, and 1e300,
    // far outside the range, reads as 0 and not as the default 7.
    expectReads(
        SettingKey<qint64> {.name = u"t.integer", .defaultValue = 7},
        {{integer(-5), -5}, {2.9, 2}, {true, 1}, {QStringLiteral("42abc"), 42}, {1e300, 0}});
    // Doubles are stricter than integers: numbers convert, but text, booleans and lists give the
    // default, even text like "2.5".
    expectReads(SettingKey<double> {.name = u"t.double", .defaultValue = 1.5},
                {{0.25, 0.25},
                 {integer(3), 3.0},
                 {QStringLiteral("2.5"), 1.5},
                 {true, 1.5},
                 {QVariantList {1.0}, 1.5}});
    // An empty string is a stored value and wins over the default "d"; surrounding spaces are kept
    // because this key has no rule.
    expectReads(SettingKey<QString> {.name = u"t.string", .defaultValue = QStringLiteral("d")},
                {{QStringLiteral(" 词 "), QStringLiteral(" 词 ")},
                 {QString(), QString()},
                 {integer(1), QStringLiteral("d")},
                 {QByteArray("x"), QStringLiteral("d")}});
    // The explicit length is needed because the data starts with a zero byte, where a C string
    // would end.
    expectReads(SettingKey<QByteArray> {.name = u"t.data", .defaultValue = QByteArray("d")},
                {{QByteArray("\x00\x01", 2), QByteArray("\x00\x01", 2)},
                 {QStringLiteral("text"), QByteArray("d")}});
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1765432101234, Qt::UTC);
    expectReads(SettingKey<QDateTime> {.name = u"t.date"},
                {{date, date}, {1765432101.234, QDateTime()}});
    // One element that isn't a string discards the whole list; the valid "a" before it is not
    // kept.
    expectReads(SettingKey<QStringList> {.name = u"t.list"},
                {{QVariantList {QStringLiteral("a"), QStringLiteral("b")},
                  QStringList {QStringLiteral("a"), QStringLiteral("b")}},
                 {QVariantList {QStringLiteral("a"), 1}, QStringList()},
                 {QStringLiteral("a"), QStringList()}});
    expectReads(SettingKey<VoiceOutputMode> {.name = u"t.mode",
                                             .defaultValue = VoiceOutputMode::Translation},
                {{QStringLiteral("aiWriting"), VoiceOutputMode::AIWriting},
                 {QStringLiteral("AIWriting"), VoiceOutputMode::Translation},
                 {integer(1), VoiceOutputMode::Translation}});
    // With an optional, a stored 0 stays distinct from nothing, and an unusable value reads as
    // nothing.
    expectReads(SettingKey<std::optional<qint64>> {.name = u"t.optional"},
                {{integer(0), qint64(0)}, {QByteArray("x"), std::nullopt}});
}

TEST(SettingKeyWriting, StoresTheCodecsFormAndNothingRemovesAnOptional)
{
    const SettingKey<VoiceOutputMode> mode {.name = u"t.mode"};
    const SettingKey<std::optional<QDateTime>> date {.name = u"t.date"};
    const SettingKey<std::optional<QString>> text {.name = u"t.text"};

    mode.set(VoiceOutputMode::WrittenCleanup);
    date.set(QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC));
    text.set(QStringLiteral("x"));
    ASSERT_TRUE(group().synchronize());
    EXPECT_EQ(nodeOnDisk(group(), mode.key()), node("string", QStringLiteral("writtenCleanup")));
    // Dates are written as seconds, so 1500 ms becomes 1.5.
    EXPECT_EQ(nodeOnDisk(group(), date.key()), node("date", 1.5));
    EXPECT_TRUE(text.isStored());

    // Setting an optional key to nothing removes its entry, the same outcome as remove().
    text.set(std::nullopt);
    date.remove();
    EXPECT_FALSE(text.isStored());
    EXPECT_FALSE(date.isStored());
    ASSERT_TRUE(group().synchronize());
    EXPECT_TRUE(nodeOnDisk(group(), text.key()).isEmpty());
    EXPECT_TRUE(nodeOnDisk(group(), date.key()).isEmpty());
}

TEST(SettingKeyWriting, ImmediateKeysAreInTheFileWhenTheWriteReturns)
{
    const SettingKey<qint64> coalesced {.name = u"t.coalesced"};
    const SettingKey<qint64> immediate {.name = u"t.immediate",
                                        .persistence = SettingPersistence::Immediate};
    coalesced.set(1);
    EXPECT_TRUE(nodeOnDisk(group(), coalesced.key()).isEmpty()) << "waits for the coalesced save";
    immediate.set(2);
    // The synchronisation carries every pending write along.
    EXPECT_EQ(nodeOnDisk(group(), immediate.key()), node("integer", 2));
    EXPECT_EQ(nodeOnDisk(group(), coalesced.key()), node("integer", 1));
    coalesced.set(3);
    // A removal through an immediate key has to reach the file before the call returns, just like
    // a write.
    immediate.remove();
    EXPECT_TRUE(nodeOnDisk(group(), immediate.key()).isEmpty());
}

TEST(SettingKeyWriting, TheKeysRuleAppliesToReadsAndWrites)
{
    const SettingKey<std::optional<QString>> id {.name = u"t.id", .normalize = &trimmedSetting};
    const std::pair<QVariant, std::optional<QString>> stored[] = {
        {QStringLiteral(" \tabc\n"), QStringLiteral("abc")},
        {QStringLiteral(" \n"), std::nullopt},
        {QString(), std::nullopt},
        {integer(5), std::nullopt},
    };
    for (const auto& [value, expected] : stored) {
        // Writes past the key so that the text is stored untrimmed; only the read can then apply
        // the rule.
        group().set(id.key(), value);
        EXPECT_EQ(id.value(), expected) << value.toString().toStdString();
    }
    id.set(QStringLiteral("  written "));
    // Looks at the raw entry, because id.value() would trim again and hide a write that had
    // skipped the rule.
    EXPECT_EQ(group().object(id.key()), QVariant(QStringLiteral("written")));
    id.set(QStringLiteral("   "));
    EXPECT_FALSE(id.isStored()) << "a blank value is no value";
}

TEST(SettingKeySuites, EachKeyLivesInItsOwnSettingsObject)
{
    // Both keys share one name, so only the suite keeps 1 and 2 apart.
    const SettingKey<qint64> shared {.name = u"t.where", .defaultValue = -1};
    const SettingKey<qint64> own {
        .name = u"t.where", .defaultValue = -1, .suite = SettingsSuite::Standard};
    EXPECT_EQ(&shared.settings(), &UserDefaults::appGroupOrStandard());
    EXPECT_EQ(&own.settings(), &UserDefaults::standard());
    shared.set(1);
    own.set(2);
    EXPECT_EQ(shared.value(), 1);
    EXPECT_EQ(own.value(), 2);
    EXPECT_EQ(UserDefaults::standard().integer(own.key()), 2);
    // An explicit settings object overrides the suite.
    EXPECT_EQ(shared.value(UserDefaults::standard()), 2);
}

TEST(SettingKeyObserving, CurrentValueFirstThenOnePerChangeOnTheMainThread)
{
    const SettingKey<qint64> key {.name = u"t.observed", .defaultValue = 10};
    // The callback holds its own reference to the list, so a late call can't reach a destroyed
    // one.
    auto values = std::make_shared<QList<qint64>>();
    auto observation = key.observe([values](const qint64& value) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        values->append(value);
    });
    // The current value must arrive before observe() returns; no event loop has run yet.
    ASSERT_EQ(*values, QList<qint64> {10});

    key.set(11);
    group().set(QStringLiteral("t.unrelated"), true);
    ASSERT_TRUE(test::waitUntil([&] { return values->size() >= 3; }));
    // The second 11 comes from the unrelated key: a change to any entry reports this key's value
    // again, even if it is unchanged. Observers must therefore tolerate repeats.
    EXPECT_EQ(*values, (QList<qint64> {10, 11, 11}));

    observation.reset();
    key.set(12);
    // Gives a delivery that was wrongly still subscribed time to arrive before the size is
    // checked.
    test::spinEventLoop(300);
    EXPECT_EQ(values->size(), 3);
}
