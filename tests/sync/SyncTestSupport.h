#pragma once

#include "SyncServiceStandIn.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/SharedDictionaryModel.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "records/VoiceAssetStore.h"
#include "support/AccountTestSupport.h"
#include "support/NetworkTestSupport.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "sync/AccountDataSyncState.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <memory>

namespace velliper::test {

// A custom phrase with fixed times (seconds since 1970).
inline DictionaryEntry customPhrase(const QString& text, double modifiedAt,
                                    QUuid id = QUuid::createUuid())
{
    DictionaryEntry entry;
    entry.id = id;
    entry.entryType = DictionaryEntry::EntryType::CustomPhrase;
    entry.phraseText = text;
    entry.source = QStringLiteral("app");
    // Creation and modification get the same time, so the row looks unedited and a test controls
    // its age with one number.
    entry.createdAt = Timestamp::fromSecondsSince1970(modifiedAt);
    entry.modifiedAt = Timestamp::fromSecondsSince1970(modifiedAt);
    return entry;
}

// The service's form of a phrase: the id is text and the times are plain seconds since 1970.
// Passing deletedAt makes the record a tombstone, which still carries its text.
inline AccountDictionaryEntryDTO remotePhrase(const QUuid& id, const QString& text,
                                              double modifiedAt,
                                              std::optional<double> deletedAt = std::nullopt)
{
    AccountDictionaryEntryDTO record;
    record.id = uuidString(id);
    record.text = text;
    record.modifiedAt = modifiedAt;
    record.deletedAt = deletedAt;
    return record;
}

// Only subject, time and id vary; the other fields are fixed, so tests can tell memories apart by
// subject.
inline FavoriteShortcut memory(const QString& subject, double modifiedAt,
                               QUuid id = QUuid::createUuid())
{
    return FavoriteShortcut(id, QStringLiteral("我的"), subject, {}, QStringLiteral("内容"),
                            FavoriteShortcut::Kind::ManualText, QString(), true, 0,
                            Timestamp::fromSecondsSince1970(modifiedAt),
                            Timestamp::fromSecondsSince1970(modifiedAt));
}

inline AccountFavoriteShortcutDTO remoteMemory(const QUuid& id, double modifiedAt,
                                               std::optional<double> deletedAt = std::nullopt)
{
    AccountFavoriteShortcutDTO record;
    record.id = uuidString(id);
    record.modifier = QStringLiteral("我的");
    record.subject = QStringLiteral("邮箱");
    record.content = QStringLiteral("a@example.com");
    record.kind = QStringLiteral("manualText");
    record.createdAt = modifiedAt;
    record.modifiedAt = modifiedAt;
    record.deletedAt = deletedAt;
    return record;
}

// A record complete enough to be merged into the store. Tests that need one to be skipped start
// from it and spoil a single field, such as platform or assetStatus.
inline AccountVoiceAssetDTO remoteAsset(const QString& id, double modifiedAt)
{
    AccountVoiceAssetDTO record;
    record.id = id;
    record.platform = QStringLiteral("ios");
    record.source = QStringLiteral("voice_input");
    record.captureSessionId = QStringLiteral("capture-1");
    record.mode = QStringLiteral("oralTranscript");
    // All three transcripts are alike, so a check on one of them does not depend on which one is
    // shown.
    record.rawTranscript = record.processedText = record.displayText = QStringLiteral("远端记录");
    record.assetStatus = QStringLiteral("succeeded");
    record.audioRetention = QStringLiteral("none");
    record.ingestionStatus = QStringLiteral("not_started");
    record.generatedAt = modifiedAt;
    record.modifiedAt = modifiedAt;
    return record;
}

// The account service on a stand-in with its sync endpoints, the signed-in user "u-1" over an
// in-memory keychain, the shared object store of the case's own HOME and a coordinator over them.
class SyncFixture : public ::testing::Test
{
protected:
    SyncFixture()
    {
        // The user is signed in before the coordinator exists, so it is built over a session that
        // already has one.
        signIn(QStringLiteral("u-1"));
        coordinator = std::make_shared<AccountDataSyncCoordinator>(configuration());
    }

    ~SyncFixture() override
    {
        // Released before the events are processed, so that suspended passes can wind down while
        // the routes, session and service they use are still alive; members are destroyed only
        // after this body.
        coordinator.reset();
        // Passes of a destroyed coordinator end at their next resumption.
        QCoreApplication::processEvents();
    }

    AccountDataSyncCoordinator::Configuration configuration()
    {
        AccountDataSyncCoordinator::Configuration configuration;
        configuration.client.sessionProvider = session.provider;
        configuration.client.networkClient = routes.client;
        return configuration;
    }

    // The tokens are derived from the user id, "access-u-2" for "u-2", so each user's requests
    // carry tokens of their own. A second call changes the user on the same provider, and the
    // coordinator is kept.
    void signIn(const QString& userID)
    {
        session.provider->signIn(
            sessionValues(userID, u"access-"_qs + userID, u"refresh-"_qs + userID));
    }

    // Runs the event loop until the pass has finished and returns its result, so a test can look
    // at the store on the next line.
    bool sync() { return QCoro::waitFor(coordinator->syncAll(QStringLiteral("test"))); }

    // The default is the fixed user "u-1", not whoever is signed in; after a switch the user has
    // to be passed.
    AccountDataSyncState state(const QString& userID = QStringLiteral("u-1"))
    {
        return AccountDataSyncState(UserDefaults::appGroupOrStandard(), userID);
    }

    std::shared_ptr<ModelContainer> store() { return SharedDictionaryModel::container(); }

    // Stores copies, so later changes to the caller's entries do not reach the store. One save
    // covers the whole batch.
    void seed(const std::vector<DictionaryEntry>& entries)
    {
        ModelContext context(store());
        for (const auto& entry : entries)
            context.insert(std::make_shared<DictionaryEntry>(entry));
        context.save();
    }

    void seedMemories(const std::vector<FavoriteShortcut>& memories)
    {
        ModelContext context(store());
        for (const auto& memory : memories)
            context.insert(std::make_shared<FavoriteShortcut>(memory));
        context.save();
    }

    // Opens a context of its own on each call instead of reusing the one that seeded the rows.
    std::vector<std::shared_ptr<FavoriteShortcut>> memories()
    {
        ModelContext context(store());
        return context.fetch<FavoriteShortcut>();
    }

    // A new asset in the shared store (modified now).
    VoiceAssetItem addAsset(const QString& text)
    {
        VoiceAssetUpsertInput input;
        input.source = QStringLiteral("voice_input");
        input.mode = QStringLiteral("oralTranscript");
        input.rawTranscript = input.processedText = input.displayText = text;
        input.assetStatus = VoiceAssetStatus::Succeeded;
        input.generatedAt = ReferenceDate::now();
        // The result is dereferenced unchecked, so this helper relies on the upsert succeeding.
        return *VoiceAssetStore::shared()->upsert(input);
    }

    std::vector<std::shared_ptr<DictionaryEntry>> entries()
    {
        ModelContext context(store());
        return context.fetch<DictionaryEntry>();
    }

    // Returns null when no stored entry has the id, so callers must check before reading from it.
    std::shared_ptr<DictionaryEntry> entry(const QUuid& id)
    {
        for (auto& candidate : entries()) {
            if (candidate->id == id)
                return candidate;
        }
        return nullptr;
    }

    // Every key of the app-group settings that starts with "account.sync.".
    QStringList syncKeys()
    {
        QStringList keys;
        const auto values = UserDefaults::appGroupOrStandard().dictionaryRepresentation();
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (it.key().startsWith(QStringLiteral("account.sync.")))
                keys.append(it.key());
        }
        // Sorted so that a test can compare the whole list with a literal one.
        keys.sort();
        return keys;
    }

    // The order of these members matters: the service is built on routes.primary, so the routes
    // must come first, and destruction runs in reverse.
    TwoRoutes routes;
    FakeKeychainSession session;
    SyncServiceStandIn service {routes.primary};
    std::shared_ptr<AccountDataSyncCoordinator> coordinator;
};

} // namespace velliper::test
