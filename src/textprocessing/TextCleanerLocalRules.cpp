// The local text rules of the clean-up client: Latin-term joining, recall usage and the three
// oral-transcript rules.
#include "textprocessing/ModeOptionKeys.h"
#include "textprocessing/TextCleaner.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

const QStringList& builtInLatinTerms()
{
    static const QStringList terms {u"AI"_s, u"ASR"_s, u"API"_s, u"UI"_s, u"UX"_s};
    return terms;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiLetterOrDigit(QChar c)
{
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

// A term's letters spoken one by one: the characters separated by blanks (ideographic spaces
// included), not inside a longer run of letters or digits. Compiled once per thread and term.
const QRegularExpression& spelledTermPattern(const QString& term)
{
    thread_local QHash<QString, QRegularExpression> cache;
    auto found = cache.constFind(term);
    if (found != cache.cend())
        return *found;
    QStringList characters;
    for (const QChar c : term)
        characters.append(QRegularExpression::escape(QString(c)));
    const QString pattern
        = u"(?<![A-Za-z0-9])"_s + characters.join(u"[\\s　]+"_s) + u"(?![A-Za-z0-9])"_s;
    return *cache.insert(
        term, QRegularExpression(pattern, kUnicode | QRegularExpression::CaseInsensitiveOption));
}

// Every character (lower-case) of a run of letters spoken one by one that a blank and another
// letter or digit follow: a term can only match from such a character, so terms starting with
// none of them need no search. The follower is looked at, not consumed, so that a term may start
// on any letter of the run (「x a p i」 holds "API").
QSet<QChar> spelledRunStarts(const QString& text)
{
    static const QRegularExpression start(u"(?<![A-Za-z0-9])([A-Za-z0-9])(?=[\\s　]+[A-Za-z0-9])"_s,
                                          kUnicode);
    QSet<QChar> starts;
    auto it = start.globalMatch(text);
    while (it.hasNext())
        starts.insert(it.next().capturedView(1).front().toLower());
    return starts;
}

QString replaced(QString text, const QString& pattern, const QString& replacement)
{
    thread_local QHash<QString, QRegularExpression> cache;
    auto found = cache.constFind(pattern);
    if (found == cache.cend())
        found = cache.insert(pattern, QRegularExpression(pattern, kUnicode));
    return text.replace(*found, replacement);
}

} // namespace

QStringList TextCleaner::latinAbbreviationTerms(
    const std::vector<std::shared_ptr<DictionaryEntry>>& dictionaryEntries)
{
    QStringList candidates = builtInLatinTerms();
    for (const auto& entry : dictionaryEntries) {
        if (entry->isDisabled)
            continue;
        QString term;
        for (const QChar c : entry->userTermText()) {
            if (!c.isSpace())
                term.append(c);
        }
        if (term.size() < 2 || term.size() > 8)
            continue;
        if (std::all_of(term.begin(), term.end(), isAsciiLetterOrDigit)
            && std::any_of(term.begin(), term.end(), isAsciiLetter))
            candidates.append(term);
    }
    QStringList terms;
    QSet<QString> seen;
    for (const QString& term : candidates) {
        const QString folded = term.toLower();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        terms.append(term);
    }
    return terms;
}

QString TextCleaner::applyLocalWritingNormalization(
    const QString& text, const std::vector<std::shared_ptr<DictionaryEntry>>& entries)
{
    const QSet<QChar> starts = spelledRunStarts(text);
    if (starts.isEmpty())
        return text;
    QStringList terms = latinAbbreviationTerms(entries);
    std::stable_sort(terms.begin(), terms.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString result = text;
    for (const QString& term : terms) {
        if (starts.contains(term.front().toLower()))
            result.replace(spelledTermPattern(term), term);
    }
    return result;
}

void TextCleaner::markRecallUsage(const std::vector<std::shared_ptr<DictionaryEntry>>& entries)
{
    for (const auto& entry : entries) {
        if (!entry->isDisabled)
            ++entry->usageCount;
    }
}

QString TextCleaner::applyLocalSpeakPostProcessing(const QString& text, VoiceOutputMode mode)
{
    if (mode != VoiceOutputMode::OralTranscript)
        return text;
    const QString punctuation = ModeOptionKeys::speakPunctuationPreference.text();
    const QString separator = ModeOptionKeys::speakSeparator.text();
    const QString ending = ModeOptionKeys::speakEnding.text();
    return applyEnding(applySeparator(applyPunctuationPreference(text, punctuation), separator),
                       ending);
}

QString TextCleaner::applyPunctuationPreference(const QString& text,
                                                const QString& punctuationPreference)
{
    if (punctuationPreference == u"咆哮派" || punctuationPreference == u"柯望舒派")
        return replaced(replaced(text, u"[!！]+"_s, u"！！！"_s), u"[?？]+"_s, u"？？？"_s);
    if (punctuationPreference == u"不用")
        return replaced(text, u"[!！?？]+"_s, QString());
    return text;
}

QString TextCleaner::applySeparator(const QString& text, const QString& separator)
{
    if (separator == u"空格")
        return replaced(replaced(text, u"[，,]+"_s, u" "_s), u"\\s+"_s, u" "_s).trimmed();
    if (separator == u"换行")
        return replaced(replaced(text, u"[，,]+"_s, u"\n"_s), u"\\n+"_s, u"\n"_s).trimmed();
    return text;
}

QString TextCleaner::applyEnding(const QString& text, const QString& ending)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return text;
    const QString stripped = replaced(trimmed, u"[。！？!?；;…]+$"_s, QString());
    if (ending == u"半省略号…")
        return stripped + u"…"_s;
    if (ending == u"省略号……")
        return stripped + u"……"_s;
    if (ending == u"不加标点")
        return stripped;
    return trimmed;
}

} // namespace velliper
