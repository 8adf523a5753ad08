#pragma once

#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "platform/ModelContext.h"
#include "support/StoreTestSupport.h"
#include "support/TestEnvironment.h"
#include "ui/dictionary/DictionaryPageModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <gtest/gtest.h>
#include <memory>

namespace velliper::test {

// A dictionary record as the tests seed it.
inline DictionaryEntry word(const QString& phrase, double modified, bool learned = false,
                            DictionaryEntry::EntryType type
                            = DictionaryEntry::EntryType::CustomPhrase)
{
    DictionaryEntry entry;
    entry.id = QUuid::createUuid();
    entry.entryType = type;
    entry.phraseText = type == DictionaryEntry::EntryType::CustomPhrase ? phrase : QString();
    entry.pattern = type == DictionaryEntry::EntryType::CustomPhrase ? QString() : phrase;
    entry.replacement = entry.pattern;
    entry.isAutoHotword = learned;
    entry.priority = learned ? 5 : 0;
    entry.usageCount = learned ? 3 : 0;
    entry.source = learned ? QStringLiteral("auto") : QStringLiteral("app");
    entry.createdAt = Timestamp::fromSecondsSince1970(modified);
    entry.modifiedAt = Timestamp::fromSecondsSince1970(modified);
    return entry;
}

// The phrase texts of a list, in order.
inline QStringList phrases(const DictionaryWordList& list)
{
    QStringList texts;
    for (const DictionaryWordRow& row : list.rows())
        texts.append(row.phraseText);
    return texts;
}

// The page's model over the shared store of this case, with its outside calls logged.
struct DictionarySources
{
    // A page's last save sets off a read of the store on the pool; its flow ends with the case,
    // not at the process's exit, where it would be left suspended (and reported as a leak).
    ~DictionarySources()
    {
        do {
            backgroundThreadPool().waitForDone();
            QCoreApplication::sendPostedEvents();
        } while (backgroundThreadPool().activeThreadCount() > 0);
    }

    // Made, and its first read of the store landed.
    std::unique_ptr<DictionaryPageModel> make()
    {
        auto model = makeUnread();
        EXPECT_TRUE(waitUntil([&] { return model->isLoaded(); }));
        return model;
    }
    std::unique_ptr<DictionaryPageModel> makeUnread()
    {
        DictionaryPageServices services;
        services.container = container;
        services.refreshAliases = [this](QUuid id, QString term, ModelContext* context) {
            log.append(QStringLiteral("aliases ") + term);
            aliasRequests.append(id);
            aliasContext = context;
        };
        services.rewriteSnapshot = [this] { log.append(QStringLiteral("snapshot")); };
        services.deleteRemotely = [this](QUuid id, Timestamp) {
            log.append(QStringLiteral("remoteDelete"));
            remoteDeletes.append(id);
        };
        return std::make_unique<DictionaryPageModel>(std::move(services));
    }

    std::shared_ptr<ModelContainer> container = SharedDictionaryModel::container();
    QStringList log;
    QList<QUuid> aliasRequests;
    QPointer<ModelContext> aliasContext; // the context the last alias request writes through
    QList<QUuid> remoteDeletes;
};

} // namespace velliper::test
