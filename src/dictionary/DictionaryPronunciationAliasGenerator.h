#pragma once

#include "core/DictionaryPronunciationAliasCodec.h"
#include "foundation/Duration.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

namespace velliper {

class ModelContext;

// Asks the service how a saved term is pronounced and stores the answer on its entry, once per
// term: a usable answer stores aliases, an unusable one records "invalid_output"; a transport or
// HTTP failure leaves no trace, so the next save asks again. After a change the input method's
// snapshot is rewritten and a sync pass requested.
class DictionaryPronunciationAliasGenerator
{
public:
    static constexpr char16_t kEndpoint[] = u"api/dictionary/pronunciation-aliases";
    static constexpr char16_t kInvalidOutput[] = u"invalid_output";
    static constexpr Seconds kTimeout {30.0};

    enum class Outcome { Aliases, InvalidOutput, Unavailable };
    struct GenerationResult
    {
        Outcome outcome = Outcome::Unavailable;
        PronunciationAliasList aliases;
    };

    // On the main thread, with the context the entry lives in. Checks at once whether the entry
    // still needs aliases, then asks the service in the background and writes the answer back
    // on this thread. The task needs no awaiting; it ends early if the context goes away.
    static QCoro::Task<> refresh(QUuid entryID, QString term, ModelContext* modelContext);

    // The request for one trimmed term and the judgement of the service's answer; blocking.
    static GenerationResult generateAliases(const QString& term);
    // How an answer body reads for the term (Unavailable when the body does not decode).
    static GenerationResult interpretResponse(const QByteArray& body, const QString& term);
};

} // namespace velliper
