// Hotword learning of DictationSessionController after a typed result: the gate and the request
// "api/extract-hotwords" for a stable user edit, and the toast queue that offers each pair.

#include "core/AppConfig.h"
#include "core/NetworkClient.h"
#include "core/UsageTelemetry.h"
#include "dictation/DictationSessionController.h"
#include "dictation/SessionTelemetryText.h"
#include "dictation/panel/FloatingPanelController.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "foundation/Background.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "platform/HttpTypes.h"
#include "textprocessing/AutoHotwordInbox.h"
#include "textprocessing/LocalHotwordRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Case and diacritics folded, for the "already covered" test.
QString folded(const QString& text)
{
    // Decomposing splits an accented letter into its base and a combining mark, which the loop
    // then drops. "Café " is trimmed, becomes "Cafe" plus a mark, and ends as "cafe".
    const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    return out.toCaseFolded();
}

// Disabled phrases are left out, so a word the user switched off does not count as covered. Reads
// the dictionary store, which is why the extractor calls it through background().
QSet<QString> existingHotwords()
{
    QSet<QString> texts;
    for (const DictionaryPhrase& phrase : DictionaryPhraseStore::phrases(false)) {
        if (phrase.disabled)
            continue;
        const QString text = phrase.text.trimmed();
        if (!text.isEmpty())
            texts.insert(text);
    }
    return texts;
}

// Covered means that a hotword occurs somewhere in the text, not that the two are equal: "Cafés"
// is covered by "cafe". The reverse does not count; "caf" is not covered by it.
bool textContainsExistingHotword(const QString& text, const QSet<QString>& existing)
{
    const QString t = folded(text);
    if (t.isEmpty())
        return false;
    for (const QString& hotword : existing) {
        const QString h = folded(hotword);
        // A phrase made only of combining marks folds to nothing, and every string contains the
        // empty one. Without this test such a phrase would cover all texts.
        if (!h.isEmpty() && t.contains(h))
            return true;
    }
    return false;
}

// The user's words and the service's answer are dictated text: the log gets their lengths.
QString pairLengths(const LocalHotwordPair& pair)
{
    return u"from_len="_s + lengthText(pair.pattern) + u" to_len="_s + lengthText(pair.replacement);
}

// Carries the request's result back from the background: either a reply, whatever its HTTP status,
// or the text of the exception that prevented one.
struct ExtractOutcome
{
    std::optional<HttpResult> reply;
    QString error;
};

} // namespace

// Returns at once; extraction and toasts follow in a detached coroutine. The lambda captures
// nothing and takes everything as parameters, because parameters are copied into the coroutine's
// frame, while captures would die with the lambda when this method returns.
void DictationSessionController::handleStableEdit(const QString& original, const QString& edited)
{
    QPointer self(this);
    const auto flow = [](QPointer<DictationSessionController> self, QString original,
                         QString edited) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto extracting = self->cloudHotwordExtractor(original, edited);
        const QList<LocalHotwordPair> pairs = co_await std::move(extracting);
        if (!self)
            co_return;
        qCInfo(lcHotword()) << "[Hotword] observer.callback pairs=" << pairs.size();
        self->presentHotwordToastsIfNeeded(pairs);
    };
    runDetached(flow(self, original, edited), lcHotword(), u"hotword.extract"_s);
}

// Finds the changed words locally and asks the service only to confirm them. The cheap tests come
// first, then the dictionary, then the once-per-text test, then the network. A skip and a failure
// both return an empty list, and the reason is found only in the log.
QCoro::Task<QList<LocalHotwordPair>>
DictationSessionController::cloudHotwordExtractor(QString originalText, QString editedText)
{
    const QString original = originalText.trimmed();
    const QString edited = editedText.trimmed();
    // Compared after trimming, so an edit that only adds or removes outer blanks counts as no
    // change.
    if (original.isEmpty() || edited.isEmpty() || original == edited) {
        qCInfo(lcHotword()) << "[Hotword] skip reason=no_change_or_empty";
        co_return {};
    }
    // The decision holds either a reason to reject the edit or a sample: the changed words as from
    // and to, and the sentences around them.
    const LocalHotwordRules::UploadDecision decision
        = LocalHotwordRules::uploadDecision(original, edited, 0);
    if (const auto* reason
        = std::get_if<LocalHotwordRules::EditedSnapshotRejectionReason>(&decision)) {
        const QString word = *reason == LocalHotwordRules::EditedSnapshotRejectionReason::PinyinLike
            ? u"pinyin_like_before_upload"_s
            : rawValue(*reason);
        qCInfo(lcHotword()).noquote() << "[Hotword] skip reason=" + word;
        co_return {};
    }
    const auto sample = std::get<LocalHotwordRules::SentenceSample>(decision);
    QPointer self(this);
    const auto loadExisting = [] { return existingHotwords(); };
    const QSet<QString> existing = co_await background(loadExisting);
    if (!self)
        co_return {};
    // Skipped only when both sides are covered. If the dictionary knows just the old word or just
    // the new one, the pair can still teach something and is sent.
    if (textContainsExistingHotword(sample.to, existing)
        && textContainsExistingHotword(sample.from, existing)) {
        qCInfo(lcHotword()) << "[Hotword] skip reason=sentence_already_covered";
        co_return {};
    }
    // Both sentences are in the key, so a different edit of the same original is a new text and
    // may be sent.
    const QString uploadKey = sample.originalSentence + u"\n=>\n"_s + sample.editedSentence;
    if (self->m_seenHotwordUploadKeys.contains(uploadKey)) {
        qCInfo(lcHotword()) << "[Hotword] skip reason=rate_limited_once_per_text";
        co_return {};
    }
    // Entered before the request goes out, with no wait since the test above, so two overlapping
    // edits of the same text cannot both upload. A failed request leaves the key in place and is
    // not repeated for that text.
    self->m_seenHotwordUploadKeys.insert(uploadKey);

    QJsonArray patterns;
    for (const QString& text : existing)
        patterns.append(text);
    const QJsonObject body {{u"original_text"_s, sample.originalSentence},
                            {u"edited_text"_s, sample.editedSentence},
                            {u"existing_patterns"_s, patterns}};
    HttpRequest request(urlByAppendingPath(
        self->m_deps.apiBaseURL.value_or(AppConfig::apiBaseURL()), u"api/extract-hotwords"_s));
    request.method = u"POST"_s;
    request.setHeader(u"Content-Type"_s, u"application/json"_s);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutInterval = Seconds(20);
    UsageTelemetry::shared().applyCommonHeaders(request, u"oralTranscript"_s);
    qCInfo(lcHotword()).noquote() << "[Hotword] upload from_len="
            + QString::number(graphemeCount(sample.from)) + u" to_len="_s
            + QString::number(graphemeCount(sample.to)) + u" original_sentence_len="_s
            + QString::number(graphemeCount(sample.originalSentence)) + u" edited_sentence_len="_s
            + QString::number(graphemeCount(sample.editedSentence));

    // The request is captured by copy because it is used in the background. An exception becomes
    // part of the outcome here, so a failed request ends in a log line and an empty list.
    const auto send = [request] {
        ExtractOutcome outcome;
        try {
            outcome.reply = NetworkClient::shared()->data(request, u"extract_hotwords"_s, true);
        } catch (const std::exception& error) {
            outcome.error = describeDiagnosticError(error);
        }
        return outcome;
    };
    const ExtractOutcome outcome = co_await background(send);
    if (!outcome.reply) {
        qCWarning(lcHotword()).noquote() << "[Hotword] request_failed error=" + outcome.error;
        co_return {};
    }
    const HttpResult& reply = *outcome.reply;
    if (!reply.response.isSuccess()) {
        qCWarning(lcHotword()).noquote()
            << "[Hotword] response_failed status=" + QString::number(reply.response.statusCode)
                + u" bytes="_s + QString::number(reply.body.size());
        co_return {};
    }
    QList<std::pair<QString, QString>> items;
    {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
        // Broken JSON gives a null document, for which isObject() is false, so this one test
        // covers both a parse error and an answer of the wrong shape.
        bool valid = document.isObject() && document.object().value(u"hotwords"_s).isArray();
        if (valid) {
            // One malformed item rejects the whole answer, including the good items before it. An
            // empty array is valid and simply yields no pairs.
            for (const QJsonValue& value : document.object().value(u"hotwords"_s).toArray()) {
                const QJsonObject item = value.toObject();
                if (!value.isObject() || !item.value(u"pattern"_s).isString()
                    || !item.value(u"replacement"_s).isString()) {
                    valid = false;
                    break;
                }
                items.append(
                    {item.value(u"pattern"_s).toString(), item.value(u"replacement"_s).toString()});
            }
        }
        if (!valid) {
            qCWarning(lcHotword()).noquote() << "[Hotword] decode_failed bytes="
                    + QString::number(reply.body.size()) + u" error=not_an_extract_response"_s;
            co_return {};
        }
    }
    QList<LocalHotwordPair> accepted;
    QStringList described;
    for (const auto& [rawPattern, rawReplacement] : items) {
        const QString p = rawPattern.trimmed();
        const QString r = rawReplacement.trimmed();
        if (p.isEmpty() || r.isEmpty() || p == r)
            continue;
        if (!LocalHotwordPair::isAllowedAutoHotwordText(p)
            || !LocalHotwordPair::isAllowedAutoHotwordText(r))
            continue;
        // Only the pair found locally is accepted, letter for letter. For a sample "维利" to "威力",
        // the answer "维利" to "威力" passes, while "维利珀" to "威力珀" is rejected although it contains
        // the same change. The service therefore cannot bring in words the user did not edit.
        if (p != sample.from || r != sample.to) {
            qCInfo(lcHotword()).noquote() << "[Hotword] reject reason=not_diff_pair pattern_len="
                    + lengthText(p) + u" replacement_len="_s + lengthText(r) + u" expected_len="_s
                    + lengthText(sample.from) + u"->"_s + lengthText(sample.to);
            continue;
        }
        accepted.append(LocalHotwordPair {p, r});
        described.append(pairLengths(accepted.last()));
    }
    qCInfo(lcHotword()).noquote() << "[Hotword] ai_return count=" + QString::number(accepted.size())
            + u" pairs="_s + described.join(u" | "_s);
    co_return accepted;
}

void DictationSessionController::presentHotwordToastsIfNeeded(const QList<LocalHotwordPair>& pairs)
{
    if (pairs.isEmpty()) {
        qCInfo(lcHotword()) << "[Hotword] toast.skip reason=empty_pairs";
        return;
    }
    // A pair already waiting or on show is not queued again, which also drops duplicates within
    // one answer. Once its toast is over, the same pair may be queued anew.
    for (const LocalHotwordPair& pair : pairs) {
        if (m_pendingHotwordQueue.contains(pair)
            || (m_isPresentingHotwordToast && m_presentingHotwordPair == pair))
            continue;
        m_pendingHotwordQueue.append(pair);
        qCInfo(lcHotword()).noquote() << "[Hotword] queue.append " + pairLengths(pair);
    }
    presentNextHotwordToastIfNeeded();
}

// Shows one toast at a time. It is called when pairs arrive and again when a toast ends, so the
// queue empties itself in order of arrival.
void DictationSessionController::presentNextHotwordToastIfNeeded()
{
    if (m_isPresentingHotwordToast || m_pendingHotwordQueue.isEmpty())
        return;
    m_isPresentingHotwordToast = true;
    const LocalHotwordPair pair = m_pendingHotwordQueue.takeFirst();
    m_presentingHotwordPair = pair;
    qCInfo(lcHotword()).noquote() << "[Hotword] toast.show word_len="
            + lengthText(pair.replacement);
    QPointer self(this);
    // Frees the slot before asking for the next toast; with the flag still set, that call would
    // return at once and the queue would stand still.
    const auto done = [self] {
        if (!self)
            return;
        self->m_isPresentingHotwordToast = false;
        self->m_presentingHotwordPair.reset();
        self->presentNextHotwordToastIfNeeded();
    };
    // Both callbacks finish with done, and the next pair waits until one of them runs. Undo only
    // logs and moves on: nothing has been stored yet at that point, so there is nothing to take
    // back.
    m_panel->showHotwordToast(
        pair.replacement,
        [self, pair, done] {
            if (self)
                qCInfo(lcHotword()).noquote()
                    << "[Hotword] toast.undo word_len=" + lengthText(pair.replacement);
            done();
        },
        [self, pair, done] {
            if (self)
                qCInfo(lcHotword()).noquote()
                    << "[Hotword] toast.commit word_len=" + lengthText(pair.replacement);
            // Outside the test of self: the pair was copied into the callback, so the word is
            // handed to the inbox even when the controller no longer exists.
            AutoHotwordInbox::appendLater({pair});
            done();
        });
}

} // namespace velliper
