/*
 * Fetches pronunciation aliases for one dictionary term from a network service and stores them in
 * the entry. refresh() drives it: it checks that the entry still needs aliases, runs
 * generateAliases() in the background, and checks again once the answer is in. interpretResponse()
 * turns the answer into an outcome that decides whether the entry changes and what is recorded.
 * After a change the entry is saved first, then the input method's snapshot is rewritten and a
 * sync is requested.
 */
#include "dictionary/DictionaryPronunciationAliasGenerator.h"

#include "core/NetworkFallbackClient.h"
#include "core/UsageTelemetry.h"
#include "dictionary/AccountDataSyncTrigger.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "foundation/Background.h"
#include "foundation/Json.h"
#include "platform/ModelContext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// The entry with this id in the context, unsaved changes included; none when it is absent or
// the store cannot be read.
std::shared_ptr<DictionaryEntry> entryWithId(ModelContext& context, const QUuid& id)
{
    try {
        const auto found = context.fetch<DictionaryEntry>(
            FetchDescriptor<DictionaryEntry>().where(StoredProperty(u"id"_s) == id));
        return found.empty() ? nullptr : found.front();
    } catch (const std::exception&) {
        // A failed read counts as an absent entry, so refresh() ends without a request or a
        // change.
        return nullptr;
    }
}

bool needsAliases(const DictionaryEntry* entry, const QString& term)
{
    // The term must come in trimmed, because userTermText() returns trimmed text and the
    // comparison is exact.
    return entry && entry->userTermText() == term && !entry->isDisabled
        && entry->shouldRequestPronunciationAliases();
}

// An array of arrays of strings, as the answer must hold; nothing for any other shape.
std::optional<PronunciationAliasList> readingList(const QJsonValue& value)
{
    // A missing key arrives as an undefined value and is refused here, while an empty array passes
    // as an empty list. [["ni","hao"],["li","hao"]] gives two readings; [["ni",3]] gives nullopt,
    // since one wrong syllable refuses the whole list.
    if (!value.isArray())
        return std::nullopt;
    PronunciationAliasList list;
    for (const auto& reading : value.toArray()) {
        if (!reading.isArray())
            return std::nullopt;
        PronunciationAlias syllables;
        for (const auto& syllable : reading.toArray()) {
            if (!syllable.isString())
                return std::nullopt;
            syllables << syllable.toString();
        }
        list << syllables;
    }
    return list;
}

} // namespace

// Separates two kinds of failure: a body of the wrong shape gives a default result, while a
// well-formed body without usable aliases for the term gives InvalidOutput. The term is expected
// trimmed, as just the term in the answer is trimmed before they are compared.
DictionaryPronunciationAliasGenerator::GenerationResult
DictionaryPronunciationAliasGenerator::interpretResponse(const QByteArray& body,
                                                         const QString& term)
{
    QJsonValue items;
    try {
        items = json::parseObject(body).value(u"items"_s);
    } catch (const JsonDecodingError&) {
        return {};
    }
    if (!items.isArray())
        return {};

    // Every item must decode before any is used, as a strict reader of the whole body would.
    struct Item
    {
        QString term;
        PronunciationAliasList readings;
    };
    QList<Item> decoded;
    for (const auto& value : items.toArray()) {
        if (!value.isObject())
            return {};
        const QJsonObject object = value.toObject();
        const QJsonValue itemTerm = object.value(u"term"_s);
        const auto pinyin = readingList(object.value(u"pinyin"_s));
        const auto fuzzy = readingList(object.value(u"fuzzy"_s));
        if (!itemTerm.isString() || !pinyin || !fuzzy)
            return {};
        // Pinyin readings go before the fuzzy ones in the list handed to normalize().
        decoded.append({itemTerm.toString(), *pinyin + *fuzzy});
    }

    // The first item with the term decides. If its readings normalize to nothing, the result is
    // InvalidOutput even when a later item repeats the term.
    for (const auto& item : decoded) {
        if (item.term.trimmed() != term)
            continue;
        const auto aliases = DictionaryPronunciationAliasCodec::normalize(item.readings);
        if (aliases.isEmpty())
            return {Outcome::InvalidOutput, {}};
        return {Outcome::Aliases, aliases};
    }
    return {Outcome::InvalidOutput, {}};
}

// Waits for the answer on the calling thread, which is why refresh() runs it in the background. It
// works from the term alone and touches no entry or context.
DictionaryPronunciationAliasGenerator::GenerationResult
DictionaryPronunciationAliasGenerator::generateAliases(const QString& term)
{
    const auto network = NetworkFallbackClient::shared();
    HttpRequest request(
        urlByAppendingPath(network->primaryBaseURL(), QString::fromUtf16(kEndpoint)));
    request.method = u"POST"_s;
    request.timeoutInterval = kTimeout;
    request.setHeader(u"Content-Type"_s, u"application/json"_s);
    UsageTelemetry::shared().applyCommonHeaders(request);
    // The service takes a list of terms, sent here with one element: for the term "Qt" the body is
    // {"terms":["Qt"]}.
    request.body = QJsonDocument(QJsonObject {{u"terms"_s, QJsonArray {term}}})
                       .toJson(QJsonDocument::Compact);

    HttpResult result;
    try {
        result = network->data(request);
    } catch (const std::exception&) {
        return {};
    }
    if (!result.response.isSuccess())
        return {};
    return interpretResponse(result.body, term);
}

// Id and term are taken by value, so the coroutine holds its own copies across the suspension,
// when the caller's may be gone.
QCoro::Task<> DictionaryPronunciationAliasGenerator::refresh(QUuid entryID, QString term,
                                                             ModelContext* modelContext)
{
    const QString trimmed = term.trimmed();
    if (trimmed.isEmpty() || !modelContext)
        co_return;
    // Looked up by id: an unfiltered fetch with a limit would miss entries of a large dictionary.
    if (!needsAliases(entryWithId(*modelContext, entryID).get(), trimmed))
        co_return;

    // The context can be destroyed while the request runs. The QPointer then turns null and the
    // coroutine ends; the raw pointer must not be used after the co_await.
    QPointer<ModelContext> context(modelContext);
    // Captures just the text, so the background work does not reach the context or its entries.
    const auto request = [trimmed] { return generateAliases(trimmed); };
    const GenerationResult result = co_await background(request);
    if (!context)
        co_return;

    // Another answer, an edit of the term or a sync may have come first.
    const auto entry = entryWithId(*context, entryID);
    // An unavailable service leaves the entry as it was, with no attempt counted, so a later
    // refresh can ask again.
    if (!needsAliases(entry.get(), trimmed) || result.outcome == Outcome::Unavailable)
        co_return;
    if (result.outcome == Outcome::Aliases)
        entry->pronunciationAliasesText = DictionaryPronunciationAliasCodec::encode(result.aliases);
    // Counted for an invalid answer too: going from 0 to 1 makes
    // shouldRequestPronunciationAliases() false, so the same term is not asked for again.
    entry->pronunciationAliasAttemptCount += 1;
    entry->pronunciationAliasLastFailureKind
        = result.outcome == Outcome::Aliases ? QString() : QString::fromUtf16(kInvalidOutput);
    entry->modifiedAt = Timestamp::now();
    try {
        context->save();
    } catch (const std::exception&) {
        // The snapshot and the sync still run, from whatever the store holds.
    }
    // Has to follow the save, because phrases() reads through its own context and would miss
    // changes still unsaved in this one.
    InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true));
    // Null until a trigger has been installed; the aliases are then stored without a sync request.
    if (const auto sync = AccountDataSyncTrigger::shared())
        sync->syncAll(u"pronunciation_aliases"_s);
}

} // namespace velliper
