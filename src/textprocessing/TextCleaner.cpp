/*
 * Sends a transcript to be cleaned up and turns the answer, or the lack of one, into the text to
 * type. process() starts with prepare(), which normalises the text, recalls terms and encodes the
 * body; it then sends, retries once after a 401, decodes, and runs guardedOutput() before the oral
 * rules. The Preparation carries the normalised transcript and the recalled terms across the
 * request, so the guards compare the answer with what was actually sent. That same transcript is
 * the fallback when sending, refreshing or decoding throws a std::exception.
 */
#include "textprocessing/TextCleaner.h"

#include "account/AccountAPIClient.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "core/AppConfig.h"
#include "core/NetworkClient.h"
#include "core/UsageTelemetry.h"
#include "dictionary/DictionaryRecallPlanner.h"
#include "foundation/DiagnosticText.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "memories/FavoriteShortcutResolver.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/MemoryContactSnapshotStore.h"
#include "textprocessing/PromptLeakSanitizer.h"
#include "textprocessing/SemanticRoleFlipGuard.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr char kStage[] = "process_text";

using Entries = std::vector<std::shared_ptr<DictionaryEntry>>;

// A memory option the service may choose; only its id is logged.
struct MemoryCandidate
{
    QUuid id;
    QString title;
};

QString joinedIDs(const std::vector<MemoryCandidate>& candidates)
{
    QStringList ids;
    for (const auto& candidate : candidates)
        ids.append(uuidString(candidate.id));
    return ids.join(u" | "_s);
}

// The result feeds the logs and the flag that asks the service for a memory decision; the
// candidates themselves do not go into the request.
std::vector<MemoryCandidate> favoriteShortcutCandidates(const QString& text, VoiceOutputMode mode)
{
    if (mode != VoiceOutputMode::OralTranscript)
        return {};
    const auto resolution = FavoriteShortcutResolver::resolveVoiceIntent(
        text, FavoriteShortcutStore::shortcuts(false),
        MemoryContactSnapshotStore::snapshotsForVoicePipeline());
    if (resolution.status == FavoriteShortcutResolution::Status::NoMatch) {
        qCInfo(lcAIPayload()).noquote().nospace()
            << "[AIPayload] memory_local_resolve status=noMatch raw_len=" << graphemeCount(text);
        return {};
    }
    std::vector<MemoryCandidate> candidates;
    for (const auto& option : resolution.options) {
        // Capping the list cannot change that flag, which depends only on whether the list is
        // empty.
        if (qsizetype(candidates.size()) == TextCleaner::kMaxLoggedMemoryCandidates)
            break;
        candidates.push_back({option.id, option.title});
    }
    qCInfo(lcAIPayload()).noquote().nospace()
        << "[AIPayload] memory_local_resolve status=" << rawValue(resolution.status)
        << " raw_len=" << graphemeCount(text) << " candidate_count=" << candidates.size()
        << " candidates=" << joinedIDs(candidates);
    return candidates;
}

// The recalled entries go in as term and weight pairs, in recall order; with none recalled the
// array is still sent, empty.
QByteArray requestBody(const QString& raw, VoiceOutputMode mode,
                       const std::optional<QString>& targetLanguage, const Entries& recalled,
                       bool memoryDecisionRequested)
{
    QJsonArray entries;
    for (const auto& entry : recalled)
        entries.append(QJsonObject {{u"text"_s, entry->userTermText()},
                                    {u"weight"_s, entry->userTermWeight()}});
    QJsonObject body {{u"text"_s, raw}, {u"mode"_s, rawValue(mode)}};
    // Other modes yield no language here, so their body has no "targetLanguage" key at all.
    if (const auto language = TextCleaner::normalizedTargetLanguage(targetLanguage, mode))
        body.insert(u"targetLanguage"_s, *language);
    body.insert(u"dictionaryEntries"_s, entries);
    body.insert(u"memoryDecisionRequested"_s, memoryDecisionRequested);
    body.insert(u"modeOptions"_s, TextCleaner::resolveModeOptions(mode).toJson());
    return json::toCompactBytes(body);
}

struct ProcessResponse
{
    QString text;
    // Unset when the answer has no "memoryDecision", which is different from a decision of false.
    std::optional<bool> shouldUse;
    QStringList selectedIDs;
};

// Throws JsonDecodingError.
ProcessResponse decodeResponse(const QByteArray& body)
{
    const QJsonObject object = json::parseObject(body);
    ProcessResponse response {json::requireString(object, u"text"_s), std::nullopt, {}};
    // The decision may be missing, but one that is present must hold a boolean "shouldUse". If it
    // does not, decoding throws and process() discards the answer's text along with the decision.
    if (const auto decision = json::optionalObject(object, u"memoryDecision"_s)) {
        response.shouldUse = json::requireBool(*decision, u"shouldUse"_s);
        if (const auto ids = json::optionalArray(*decision, u"selectedIDs"_s)) {
            for (qsizetype i = 0; i < ids->size(); ++i)
                response.selectedIDs.append(json::stringAt(*ids, i));
        }
    }
    return response;
}

// Keeps the three cases apart: no decision gives nullopt, while true and false both give a
// decision. Ids that do not parse as UUIDs are skipped and the rest keep their order.
std::optional<VoiceMemoryDecision> voiceDecision(const ProcessResponse& response)
{
    if (!response.shouldUse)
        return std::nullopt;
    VoiceMemoryDecision decision {*response.shouldUse, {}};
    for (const QString& id : response.selectedIDs) {
        if (const auto uuid = parseUuid(id))
            decision.selectedOptionIDs.append(*uuid);
    }
    return decision;
}

} // namespace

TextCleaner::TextCleaner()
    : TextCleaner(Configuration {})
{ }

TextCleaner::TextCleaner(Configuration configuration)
    : m_configuration(std::move(configuration))
{ }

TextCleaner::Preparation TextCleaner::prepare(const QString& text, VoiceOutputMode mode,
                                              const std::optional<QString>& targetLanguage,
                                              const Entries& dictionaryEntries)
{
    Preparation preparation;
    // From here on this normalised form is "the raw text": it is measured, sent, compared by the
    // guards and returned on failure.
    preparation.raw = applyLocalWritingNormalization(text.trimmed(), dictionaryEntries);
    const QString& raw = preparation.raw;
    if (raw.isEmpty())
        return preparation;
    const qsizetype rawLength = graphemeCount(raw);
    // Counted in user-visible characters: the four of "好的谢谢" are returned locally, while five
    // would go to the service. Leaving here means no entry's usage is counted and the body stays
    // empty.
    if (mode == VoiceOutputMode::OralTranscript && rawLength < 5)
        return preparation;
    preparation.needsService = true;

    preparation.recalled = DictionaryRecallPlanner::selectRelevantEntries(raw, dictionaryEntries,
                                                                          {kMaxRecalledEntries});
    const auto candidates = favoriteShortcutCandidates(raw, mode);
    // Changes the caller's shared entries before the request is sent, so the use counts even if
    // sending later fails. The entry weights are read afterwards, when the body is built.
    markRecallUsage(preparation.recalled);
    QStringList recalledIDs;
    for (const auto& entry : preparation.recalled) {
        preparation.recalledTerms.append(entry->userTermText());
        recalledIDs.append(uuidString(entry->id));
    }
    preparation.memoryDecisionRequested = !candidates.empty();
    const QString modeText = rawValue(mode);
    qCInfo(lcRecall()).noquote().nospace()
        << "[Recall] mode=" << modeText << " count=" << preparation.recalled.size()
        << " ids=" << recalledIDs.join(u" | "_s);
    qCInfo(lcAIPayload()).noquote().nospace()
        << "[AIPayload] prepare mode=" << modeText << " raw_len=" << rawLength
        << " dictionary_count=" << preparation.recalled.size()
        << " memory_candidate_count=" << candidates.size()
        << " memory_candidates=" << joinedIDs(candidates)
        << " memory_decision_requested=" << flagText(preparation.memoryDecisionRequested);
    // The last step, since it needs both the recalled entries and the memory flag.
    preparation.body = requestBody(raw, mode, targetLanguage, preparation.recalled,
                                   preparation.memoryDecisionRequested);
    return preparation;
}

// The order matters: a leaked term list must go first, because its lines would keep the remaining
// text from resembling the transcript in the trailing-term check.
QString TextCleaner::guardedOutput(const QString& responseText, const Preparation& preparation,
                                   VoiceOutputMode mode, const Entries& dictionaryEntries)
{
    QString out = PromptLeakSanitizer::removeInternalPromptBlocks(responseText);
    out = PromptLeakSanitizer::removeTrailingRecalledTermAppend(out, preparation.raw,
                                                                preparation.recalledTerms);
    // An answer that consisted only of leaked lines ends up empty, and the transcript takes its
    // place.
    if (out.isEmpty())
        out = preparation.raw;
    // The transcript was normalised in the same way, so the role check that follows compares like
    // with like, for example "API" on both sides instead of "a p i" on one.
    out = applyLocalWritingNormalization(out, dictionaryEntries);
    return SemanticRoleFlipGuard::displayOutput(preparation.raw, out, mode);
}

TextProcessingResult TextCleaner::process(const QString& text, VoiceOutputMode mode,
                                          const std::optional<QString>& targetLanguage,
                                          const Entries& dictionaryEntries,
                                          std::stop_token stop) const
{
    // Stands outside the try blocks below, so an encoding error reaches the caller instead of
    // becoming a fallback.
    const Preparation preparation = prepare(text, mode, targetLanguage, dictionaryEntries);
    const QString& raw = preparation.raw;
    // Returns before the oral rules, so an empty or very short transcript does not get the
    // punctuation, separator or ending settings.
    if (!preparation.needsService)
        return {raw, std::nullopt};
    const QString modeText = rawValue(mode);
    const QString requestedFlag = flagText(preparation.memoryDecisionRequested);

    HttpRequest request(urlByAppendingPath(
        m_configuration.baseURL.value_or(AppConfig::apiBaseURL()), u"api/process-text"_s));
    request.method = u"POST"_s;
    request.setHeader(u"Content-Type"_s, u"application/json"_s);
    request.body = preparation.body;
    request.timeoutInterval = kRequestTimeout;

    // The shared exit for failures: logs the event with its detail and returns the prepared
    // transcript, without a memory decision and without the oral rules. It captures locals by
    // reference, so it must not outlive this call.
    const auto fallback = [&](const char* event, const QString& detail) {
        qCInfo(lcAIPayload()).noquote().nospace()
            << "[AIPayload] " << event << detail
            << " fallback=raw_text memory_decision_requested=" << requestedFlag;
        return TextProcessingResult {raw, std::nullopt};
    };

    // Without a signed-in user nothing is sent, though prepare() has already counted the recalled
    // entries as used.
    if (!AppGroupAccountSessionProvider::shared()->currentUserID())
        return fallback("request_skipped missing_session", QString());

    UsageTelemetry::shared().applyCommonHeaders(request, modeText);
    const auto client = NetworkClient::shared();
    HttpResult result;
    try {
        result = client->data(request, QString::fromLatin1(kStage), true, stop);
    } catch (const std::exception& error) {
        return fallback("request_failed", u" error="_s + describeDiagnosticError(error));
    }

    // Runs at most once: a second 401 is not retried and ends in the status check below as
    // "response_non_2xx".
    if (result.response.statusCode == 401) {
        try {
            const auto sent = request.header(u"Authorization"_s);
            std::optional<QString> rejected;
            // Strips the seven characters of "Bearer " to leave the bare token; with no such
            // header the refresh is told of no rejected token.
            if (sent && sent->startsWith(u"Bearer "_s))
                rejected = sent->mid(7);
            AccountAPIClient::Configuration account;
            // Passes the caller's stop token on, so a stop request can reach the refresh as well
            // as the two sends.
            account.stop = stop;
            const QString token = AccountAPIClient(std::move(account))
                                      .refreshSessionForAuthenticatedRetry(rejected);
            request.setHeader(u"Authorization"_s, u"Bearer "_s + token);
            // Shares the try block with the refresh, so an exception from this second send is
            // logged as "auth_refresh_failed" too.
            result = client->data(request, QString::fromLatin1(kStage), true, stop);
        } catch (const std::exception& error) {
            return fallback("auth_refresh_failed", u" error="_s + describeDiagnosticError(error));
        }
    }

    // A code of zero or less is logged as -1 and fails the range check that follows.
    const int status = result.response.statusCode > 0 ? result.response.statusCode : -1;
    if (status < 200 || status > 299)
        return fallback("response_non_2xx", u" status="_s + QString::number(status));

    ProcessResponse response;
    try {
        // A 2xx answer with a malformed body is treated like a failed request.
        response = decodeResponse(result.body);
    } catch (const std::exception& error) {
        return fallback("request_failed", u" error="_s + describeDiagnosticError(error));
    }

    QString out = guardedOutput(response.text, preparation, mode, dictionaryEntries);
    qCInfo(lcAIPayload()).noquote().nospace()
        << "[AIPayload] response_ok status=" << status << " output_len=" << graphemeCount(out)
        << " memory_decision_requested=" << requestedFlag
        << " memory_should_use=" << flagText(response.shouldUse.value_or(false))
        << " memory_selected_ids=" << response.selectedIDs.join(u" | "_s);
    // Comes after the guards because it may rewrite commas and end marks, which the trailing-term
    // check relies on. The output length logged above is therefore the one before these rules.
    out = applyLocalSpeakPostProcessing(out, mode);
    return {out, voiceDecision(response)};
}

} // namespace velliper
