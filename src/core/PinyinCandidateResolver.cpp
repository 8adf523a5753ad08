/*
 * Reduces text to a canonical pinyin key and holds the candidate adapter. The key is built without
 * the adapter or any other state.
 */
#include "core/PinyinCandidateResolver.h"

#include <QTextBoundaryFinder>

namespace velliper {

// A null adapter is replaced by a new one.
PinyinCandidateResolver::PinyinCandidateResolver(std::shared_ptr<RimeCandidateAdapter> rimeAdapter)
    : m_rimeAdapter(rimeAdapter ? std::move(rimeAdapter) : std::make_shared<RimeCandidateAdapter>())
{ }

QString PinyinCandidateResolver::normalize(const QString& text)
{
    const QString lowered = text.toLower();
    QString result;
    result.reserve(lowered.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lowered);
    qsizetype start = 0;
    while (start < lowered.size()) {
        // A negative result means no further boundary, so the rest becomes the last cluster and
        // the loop ends.
        qsizetype end = finder.toNextBoundary();
        if (end < 0)
            end = lowered.size();
        const QStringView cluster = QStringView(lowered).mid(start, end - start);
        start = end;
        // Whole clusters are judged: "a" with a combining accent is dropped entirely, not reduced
        // to "a".
        if (cluster.size() == 1) {
            const char16_t c = cluster[0].unicode();
            if (c >= u'a' && c <= u'z')
                result += QChar(c);
            else if (c == u'\u00fc')
                result += u'v';
            continue;
        }
        // ü may arrive decomposed; a tone-marked ü (ǚ) is another character and is dropped.
        if (cluster == u"u\u0308")
            result += u'v';
    }
    return result;
}

} // namespace velliper
