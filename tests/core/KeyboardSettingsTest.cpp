/*
 * Exercises typed keyboard settings on top of the shared defaults: fallbacks for absent or
 * unusable values, the form written to disk, and observation of changes. Most tests write through
 * the store or the raw defaults and read back by the other route, so both sides must agree on key
 * names and formats. The tests leave their values behind while several expect defaults, so each
 * has to start with empty settings. Observers report through the main event loop, which the tests
 * must spin before they look at the results.
 */
#include "core/KeyboardSettings.h"

#include "core/KeyboardSettingsStore.h"
#include "core/SharedSettingKeys.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace velliper;
using velliper::test::spinEventLoop;
using velliper::test::waitUntil;

namespace {

UserDefaults& shared()
{
    return SharedSettingKeys::defaults();
}

// A key's node as the companion input method would read it from the shared file.
QJsonObject storedNode(const QString& key)
{
    // Reads the file itself and not the defaults object, so a value still held only in memory
    // would not be found. The layout is an outer "values" object holding one node per key, each
    // with a "type" and a "value".
    QFile file(shared().filePath());
    // A file that cannot be opened gives an empty node, as does a missing key, so the caller's
    // comparison fails instead of crashing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    return root.value(QStringLiteral("values")).toObject().value(key).toObject();
}

TEST(KeyboardSettingsDefaults, NothingStored)
{
    auto& store = AppGroupKeyboardSettingsStore::shared();
    // The two shortcuts have different fallback modes, so a mixed-up key or default shows up here.
    EXPECT_EQ(store.value(SharedSettingKeys::fnShortcutMode), VoiceOutputMode::OralTranscript);
    EXPECT_EQ(store.value(SharedSettingKeys::secondaryShortcutMode),
              VoiceOutputMode::WrittenCleanup);
    EXPECT_TRUE(store.value(SharedSettingKeys::customSettingsSyncEnabled));
    const SecondaryRecordingShortcut shortcut = store.value(SharedSettingKeys::secondaryShortcut);
    EXPECT_EQ(shortcut, (SecondaryRecordingShortcut {56, true, false, false, false, false}));
    EXPECT_EQ(KeyboardSettings::defaultVoiceOutputMode(), VoiceOutputMode::OralTranscript);
    EXPECT_EQ(KeyboardSettings::translationTargetLanguage(), QStringLiteral("英语"));
}

TEST(KeyboardSettingsDefaults, KeysAreTheSharedNamesInTheAppGroupSuite)
{
    EXPECT_EQ(shared().suiteName(), QString::fromUtf16(UserDefaults::kAppGroupSuite));
    // Compares addresses: the store must work on the very same defaults object, or writes made by
    // one would not notify observers of the other.
    EXPECT_EQ(AppGroupKeyboardSettingsStore::shared().defaults(), &shared());
    EXPECT_EQ(SharedSettingKeys::customSettingsSyncEnabled.key(),
              QStringLiteral("keyboard.settings.customSettingsSyncEnabled"));
    EXPECT_EQ(SharedSettingKeys::fnShortcutMode.key(), QStringLiteral("mac.shortcut.fn.mode"));
    EXPECT_EQ(SharedSettingKeys::secondaryShortcutMode.key(),
              QStringLiteral("mac.shortcut.fnSpace.mode"));
    EXPECT_EQ(SharedSettingKeys::secondaryShortcut.key(),
              QStringLiteral("mac.shortcut.fnSecondary.shortcut"));
}

struct StoredModeCase
{
    const char* name;
    // A variant, because the file may hold a value of a type that the setting does not expect.
    QVariant stored;
    VoiceOutputMode fnMode; // read through "mac.shortcut.fn.mode"
    VoiceOutputMode fnSpaceMode; // read through "mac.shortcut.fnSpace.mode"
    VoiceOutputMode defaultMode; // read through "keyboard.settings.defaultVoiceOutputMode"
};

void PrintTo(const StoredModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoredModeTable : public ::testing::TestWithParam<StoredModeCase>
{
};

TEST_P(StoredModeTable, ReadsKnownModesAndFallsBackOtherwise)
{
    const StoredModeCase& c = GetParam();
    // The same stored value goes under three keys, so one row shows both the shared parsing and
    // each key's own fallback.
    shared().set(QStringLiteral("mac.shortcut.fn.mode"), c.stored);
    shared().set(QStringLiteral("mac.shortcut.fnSpace.mode"), c.stored);
    shared().set(KeyboardSettings::defaultVoiceOutputModeKey.key(), c.stored);

    EXPECT_EQ(SharedSettingKeys::fnShortcutMode.value(), c.fnMode);
    EXPECT_EQ(SharedSettingKeys::secondaryShortcutMode.value(), c.fnSpaceMode);
    EXPECT_EQ(KeyboardSettings::defaultVoiceOutputMode(), c.defaultMode);
}

using M = VoiceOutputMode;
// Only an exact raw string counts as a mode; other case, padding, a number or a list does not.
// With "dictation" stored, the fn key and the default mode give OralTranscript while the fnSpace
// key gives WrittenCleanup, so the fallback belongs to the key and not to the parser.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredModeTable,
    ::testing::Values(StoredModeCase {"Translation", QStringLiteral("translation"), M::Translation,
                                      M::Translation, M::Translation},
                      StoredModeCase {"OralTranscript", QStringLiteral("oralTranscript"),
                                      M::OralTranscript, M::OralTranscript, M::OralTranscript},
                      StoredModeCase {"AIWriting", QStringLiteral("aiWriting"), M::AIWriting,
                                      M::AIWriting, M::AIWriting},
                      StoredModeCase {"OtherWord", QStringLiteral("dictation"), M::OralTranscript,
                                      M::WrittenCleanup, M::OralTranscript},
                      StoredModeCase {"EmptyString", QStringLiteral(""), M::OralTranscript,
                                      M::WrittenCleanup, M::OralTranscript},
                      StoredModeCase {"OtherCase", QStringLiteral("AiWriting"), M::OralTranscript,
                                      M::WrittenCleanup, M::OralTranscript},
                      StoredModeCase {"PaddedRawValue", QStringLiteral(" translation "),
                                      M::OralTranscript, M::WrittenCleanup, M::OralTranscript},
                      StoredModeCase {"Number", QVariant::fromValue<qint64>(2), M::OralTranscript,
                                      M::WrittenCleanup, M::OralTranscript},
                      StoredModeCase {"List", QVariantList {QStringLiteral("translation")},
                                      M::OralTranscript, M::WrittenCleanup, M::OralTranscript}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyboardSettingsStoreTest, ModeWritesStoreTheRawValue)
{
    auto& store = AppGroupKeyboardSettingsStore::shared();
    store.setValue(VoiceOutputMode::AIWriting, SharedSettingKeys::fnShortcutMode);
    store.setValue(VoiceOutputMode::Translation, SharedSettingKeys::secondaryShortcutMode);
    EXPECT_EQ(shared().string(QStringLiteral("mac.shortcut.fn.mode")), QStringLiteral("aiWriting"));
    EXPECT_EQ(shared().string(QStringLiteral("mac.shortcut.fnSpace.mode")),
              QStringLiteral("translation"));
    EXPECT_EQ(store.value(SharedSettingKeys::fnShortcutMode), VoiceOutputMode::AIWriting);

    KeyboardSettings::setDefaultVoiceOutputMode(VoiceOutputMode::WrittenCleanup);
    // Read from disk straight after the write, with no event loop in between, so the setter has to
    // have flushed by the time it returns.
    EXPECT_EQ(storedNode(KeyboardSettings::defaultVoiceOutputModeKey.key()),
              (QJsonObject {{QStringLiteral("type"), QStringLiteral("string")},
                            {QStringLiteral("value"), QStringLiteral("writtenCleanup")}}));
}

TEST(KeyboardSettingsStoreTest, CustomSettingsSyncReadsStoredObjectsAsBooleans)
{
    const QString name = SharedSettingKeys::customSettingsSyncEnabled.key();
    // Numbers are true unless zero, so 7 reads as true, and strings are read as yes or no words.
    // An empty string reads as false and not as the default: the default of true is for an absent
    // key, which the next test checks.
    const std::pair<QVariant, bool> cases[] = {
        {false, false},
        {true, true},
        {QVariant::fromValue<qint64>(0), false},
        {QVariant::fromValue<qint64>(7), true},
        {0.0, false},
        {QStringLiteral("YES"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral(""), false},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toString().toStdString());
        shared().set(name, stored);
        EXPECT_EQ(SharedSettingKeys::customSettingsSyncEnabled.value(), expected);
    }
}

TEST(KeyboardSettingsStoreTest, CustomSettingsSyncStoredFalseThenRemoved)
{
    auto& store = AppGroupKeyboardSettingsStore::shared();
    const auto& key = SharedSettingKeys::customSettingsSyncEnabled;

    store.setValue(false, key);
    EXPECT_FALSE(store.value(key));
    // Flushed at once: the companion input method sees it without waiting.
    EXPECT_EQ(storedNode(key.key()),
              (QJsonObject {{QStringLiteral("type"), QStringLiteral("bool")},
                            {QStringLiteral("value"), false}}));

    // Removing the key is different from storing false: the setting goes back to its default,
    // true.
    shared().removeObject(key.key());
    EXPECT_TRUE(store.value(key));
}

TEST(KeyboardSettingsStoreTest, TargetLanguageIsStoredNormalised)
{
    const QString name = KeyboardSettings::translationTargetLanguageKey.key();
    // Input is trimmed and mapped to one canonical name before it is saved. For example, "
    // English \n" is stored as "英语", and "粤语" gains its script suffix.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  English \n"), QStringLiteral("英语")},
        {QStringLiteral("粤语"), QStringLiteral("粤语（繁）")},
        {QStringLiteral(" 法语 "), QStringLiteral("法语")},
    };
    for (const auto& [input, stored] : cases) {
        SCOPED_TRACE(input.toStdString());
        KeyboardSettings::setTranslationTargetLanguage(input);
        // Checks the file first, since the getter normalises as well and would hide a raw value on
        // disk.
        EXPECT_EQ(storedNode(name).value(QStringLiteral("value")).toString(), stored);
        EXPECT_EQ(KeyboardSettings::translationTargetLanguage(), stored);
    }

    // A value written by the companion input method is normalised on reading.
    shared().set(name, QStringLiteral(" 闽南语 "));
    EXPECT_EQ(KeyboardSettings::translationTargetLanguage(), QStringLiteral("闽南语（简）"));
}

TEST(KeyboardSettingsStoreTest, SecondShortcutStoredForm)
{
    auto& store = AppGroupKeyboardSettingsStore::shared();
    const auto& key = SharedSettingKeys::secondaryShortcut;
    const QString name = key.key();

    const SecondaryRecordingShortcut commandK {40, false, false, false, true, false};
    store.setValue(commandK, key);
    // The key code comes first, followed by five flags written as 0 or 1, in the order of the
    // initialiser above.
    EXPECT_EQ(shared().string(name), QStringLiteral("40|0|0|0|1|0"));
    EXPECT_EQ(store.value(key), commandK);

    // Five parts instead of six. The 1 is next to last in both "40|0|0|0|1|0" and "40|0|0|1|0", so
    // both must read as the same shortcut; parsing has to go by the number of parts.
    shared().set(name, QStringLiteral("40|0|0|1|0")); // the older form without fn
    EXPECT_EQ(store.value(key), commandK);

    // A key code that is not a number, an empty string and a value of another type each give the
    // default shortcut and not a partly filled one.
    for (const QVariant& unusable :
         {QVariant(QStringLiteral("k|0|0|0|1|0")), QVariant(QStringLiteral("")), QVariant(true)}) {
        shared().set(name, unusable);
        EXPECT_EQ(store.value(key), SecondaryRecordingShortcut::defaultShortcut());
    }
}

// Collects observed values on the main thread.
template<typename Value>
struct Observed
{
    // Held by shared pointer and copied into the sink, so a callback that runs after this object
    // is gone still appends to a live list.
    std::shared_ptr<QList<Value>> values = std::make_shared<QList<Value>>();
    std::function<void(const Value&)> sink()
    {
        return [values = values](const Value& value) {
            // Checked inside the callback, so every delivery in these tests is also tested for its
            // thread.
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            values->append(value);
        };
    }
};

constexpr int kQuietMs = 600; // longer than the settings file's coalescing window

TEST(KeyboardSettingsObserve, CurrentValueFirstThenOnePerNotification)
{
    auto& store = AppGroupKeyboardSettingsStore::shared();
    const auto& key = SharedSettingKeys::secondaryShortcutMode;
    store.setValue(VoiceOutputMode::Translation, key);

    Observed<VoiceOutputMode> observed;
    auto observation = store.observe(key, observed.sink());
    // Asserted without spinning the event loop: on the main thread, observe delivers the current
    // value before it returns.
    ASSERT_EQ(*observed.values, QList<VoiceOutputMode> {VoiceOutputMode::Translation});

    store.setValue(VoiceOutputMode::AIWriting, key);
    shared().set(QStringLiteral("unrelated.key"), 1); // same settings object, other key
    store.setValue(VoiceOutputMode::AIWriting, key); // unchanged value still notifies
    // One initial value plus three notifications makes four, since the unrelated key and the
    // unchanged write each count. The quiet period afterwards gives an unwanted fifth value time
    // to appear.
    ASSERT_TRUE(waitUntil([&] { return observed.values->size() >= 4; }));
    spinEventLoop(kQuietMs);
    EXPECT_EQ(*observed.values,
              (QList<VoiceOutputMode> {VoiceOutputMode::Translation, VoiceOutputMode::AIWriting,
                                       VoiceOutputMode::AIWriting, VoiceOutputMode::AIWriting}));
}

TEST(KeyboardSettingsObserve, OtherSettingsObjectsDoNotNotify)
{
    auto& store = AppGroupKeyboardSettingsStore::shared();
    Observed<bool> observed;
    auto observation = store.observe(SharedSettingKeys::customSettingsSyncEnabled, observed.sink());
    ASSERT_EQ(observed.values->size(), 1);

    // Same key name, but in the standard defaults and not in the app group's, so the observer must
    // keep its single initial value.
    UserDefaults::standard().set(QStringLiteral("keyboard.settings.customSettingsSyncEnabled"),
                                 false);
    spinEventLoop(kQuietMs);
    EXPECT_EQ(*observed.values, QList<bool> {true});
}

TEST(KeyboardSettingsObserve, NothingAfterTheObservationIsDropped)
{
    auto& store = AppGroupKeyboardSettingsStore::shared();
    const auto& key = SharedSettingKeys::secondaryShortcut;
    Observed<SecondaryRecordingShortcut> observed;
    auto observation = store.observe(key, observed.sink());

    const SecondaryRecordingShortcut controlK {40, false, false, false, false, true};
    store.setValue(controlK, key);
    // Waits for this change to arrive, so the later count of 2 can only grow through a delivery
    // after the reset.
    ASSERT_TRUE(waitUntil([&] { return observed.values->size() == 2; }));
    EXPECT_EQ(observed.values->last(), controlK);

    // A notification already queued when the observation goes is not delivered either.
    store.setValue(SecondaryRecordingShortcut::defaultShortcut(), key);
    // No event loop runs between the write above and this reset, so that notification is still
    // pending when the observation ends.
    observation.reset();
    store.setValue(controlK, key);
    spinEventLoop(kQuietMs);
    EXPECT_EQ(observed.values->size(), 2);
}

TEST(KeyboardSettingsObserve, NothingAfterTheStoreIsGone)
{
    // A store of its own, because the shared one cannot be destroyed; it still works on the same
    // defaults as the others.
    auto store = std::make_unique<AppGroupKeyboardSettingsStore>(shared());
    const auto& key = SharedSettingKeys::fnShortcutMode;
    Observed<VoiceOutputMode> observed;
    auto observation = store->observe(key, observed.sink());
    ASSERT_EQ(observed.values->size(), 1);

    store->setValue(VoiceOutputMode::Translation, key);
    // The observation handle outlives its store here and is destroyed at the end of the test, so
    // it must not rely on the store still existing.
    store.reset(); // the change above is still queued
    // Written directly to the defaults, which live on, to show that no subscription is left
    // behind. The list keeps only the initial value.
    shared().set(key.key(), rawValue(VoiceOutputMode::AIWriting));
    spinEventLoop(kQuietMs);
    EXPECT_EQ(*observed.values, QList<VoiceOutputMode> {VoiceOutputMode::OralTranscript});
}

TEST(KeyboardSettingsObserve, FromAnotherThreadDeliversOnMainInOrder)
{
    auto& store = AppGroupKeyboardSettingsStore::shared();
    const auto& key = SharedSettingKeys::fnShortcutMode;
    Observed<VoiceOutputMode> observed;
    // Declared outside the worker, so the observation survives the thread that created it.
    std::unique_ptr<KeyObservation> observation;
    std::thread worker([&] {
        observation = store.observe(key, observed.sink());
        store.setValue(VoiceOutputMode::Translation, key);
    });
    // The main thread is blocked here and runs no events, so both deliveries stay queued and the
    // list must still be empty after the join.
    worker.join();
    EXPECT_TRUE(observed.values->isEmpty()); // nothing runs on the worker

    // Two deliveries are due, the initial value and the change; the extra spin then shows that no
    // third one follows.
    ASSERT_TRUE(waitUntil([&] { return observed.values->size() >= 2; }));
    spinEventLoop(kQuietMs);
    // The first value is read when it is delivered, so both already see the change.
    EXPECT_EQ(
        *observed.values,
        (QList<VoiceOutputMode> {VoiceOutputMode::Translation, VoiceOutputMode::Translation}));
}

} // namespace
