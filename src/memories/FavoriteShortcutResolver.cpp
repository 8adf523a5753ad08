/*
 * Finds which memories and contacts a dictated text asks for and puts a chosen option's content
 * into the output text. resolveVoiceIntent matches everything against the text without "的",
 * memories first, because the memory wordings that matched can suppress contact fields.
 * outputByApplyingFavoriteShortcut takes one option, expands its title and request wordings into
 * spoken variants and replaces the clause of the output that holds one. The variants are needed
 * because that output still contains its "的". Nothing is kept between calls except the constant
 * word lists.
 */
#include "memories/FavoriteShortcutResolver.h"

#include "dictionary/FavoriteShortcut.h"
#include "foundation/Text.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <bitset>
#include <string_view>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr char16_t kPossessive = u'的';
constexpr std::u16string_view kClauseDelimiters = u"，,。.!！?？;；:\n";
// A comma or semicolon just before a replaced clause goes with it; the stronger marks before a
// clause stay in the text.
constexpr std::u16string_view kDroppedLeadingSeparators = u"，,;；";
constexpr std::u16string_view kSentenceEndMarks = u"。.!！?？";

bool isOneOf(QChar c, std::u16string_view set)
{
    return set.find(c.unicode()) != std::u16string_view::npos;
}

// Removes every "的", even inside a word: 目的地 becomes 目地. Matching still works as long as both the
// text and the wording have been through here.
QString stripPossessive(QString text)
{
    if (!text.contains(kPossessive))
        return text; // no copy
    return text.remove(kPossessive);
}

QString matchForm(const QString& text)
{
    return stripPossessive(text.trimmed());
}

// The dictated text, searched for hundreds of wordings and names per call: which code units and
// (hashed) pairs of adjacent code units it holds rules most of them out without a scan.
class RequestText
{
public:
    explicit RequestText(QString text)
        : m_text(std::move(text))
    {
        for (qsizetype i = 0; i < m_text.size(); ++i) {
            m_units.set(m_text[i].unicode());
            if (i + 1 < m_text.size())
                m_pairs.set(pairHash(m_text[i], m_text[i + 1]));
        }
    }

    const QString& text() const { return m_text; }

    // Plain containment where an empty needle is contained in nothing.
    bool contains(QStringView needle) const
    {
        // QString::contains finds an empty needle in any text, so without this test a contact with
        // a blank name would pass the name check for every request.
        if (needle.isEmpty() || needle.size() > m_text.size())
            return false;
        if (!m_units.test(needle[0].unicode()))
            return false;
        // A contained needle has all its pairs in m_pairs, so this never rejects a real match. A
        // hash collision can only let a wrong needle through to the full scan below.
        for (qsizetype i = 0; i + 1 < needle.size(); ++i) {
            if (!m_pairs.test(pairHash(needle[i], needle[i + 1])))
                return false;
        }
        return m_text.contains(needle);
    }

private:
    static size_t pairHash(QChar a, QChar b)
    {
        // The order of the two units counts: "ab" gives 97 * 40503 + 98, masked to 62265, while
        // "ba" gives 37231.
        return (size_t(a.unicode()) * 40503u + b.unicode()) & 0xFFFF;
    }

    QString m_text;
    // One bit for each possible UTF-16 code unit, so this set is exact, while m_pairs can collide.
    // Each set takes 8 KiB inside the object, hence the passing by reference.
    std::bitset<0x10000> m_units;
    std::bitset<0x10000> m_pairs;
};

const QStringList& fieldWords(FavoriteShortcutResolver::ContactField field)
{
    return field == FavoriteShortcutResolver::ContactField::Phone
        ? FavoriteShortcutResolver::phoneWords()
        : FavoriteShortcutResolver::emailWords();
}

// Part of the text hashed into contact option IDs: changing either literal changes those IDs.
QString fieldLiteral(FavoriteShortcutResolver::ContactField field)
{
    return field == FavoriteShortcutResolver::ContactField::Phone ? u"phone"_s : u"email"_s;
}

// Each suffix is also one of the field's words, so a title such as 张三电话 can itself be searched for
// as a wording.
QString fieldTitleSuffix(FavoriteShortcutResolver::ContactField field)
{
    return field == FavoriteShortcutResolver::ContactField::Phone ? u"电话"_s : u"邮箱"_s;
}

// A matched memory takes precedence over the contact's field: with 张三手机 among the manual terms, no
// phone number of 张三 is offered, whichever phone word was spoken, but the e-mail addresses still
// can be. The name must already be stripped of "的", as the terms are.
bool isContactFieldSuppressed(const QString& name, FavoriteShortcutResolver::ContactField field,
                              const QSet<QString>& manualTerms)
{
    return std::any_of(fieldWords(field).begin(), fieldWords(field).end(),
                       [&](const QString& word) { return manualTerms.contains(name + word); });
}

void appendContactFieldOptions(const FavoriteShortcutContactSnapshot& contact, const QString& name,
                               FavoriteShortcutResolver::ContactField field,
                               const RequestText& requestText, const QSet<QString>& manualTerms,
                               QSet<QString>& seenKeys,
                               std::vector<FavoriteShortcutResolutionOption>& options)
{
    const QStringList& words = fieldWords(field);
    // The field word must follow the name directly. 张三的电话 qualifies because its "的" has been
    // removed; 张三在打电话 does not.
    const bool requested = std::any_of(words.begin(), words.end(), [&](const QString& word) {
        return requestText.contains(name + word);
    });
    if (!requested || isContactFieldSuppressed(name, field, manualTerms))
        return;
    const QString literal = fieldLiteral(field);
    QStringList wordings;
    // Built from the contact's own name and not the stripped one, since these wordings are later
    // searched for in text that keeps its "的".
    for (const QString& word : words)
        wordings.append(contact.name.trimmed() + word);
    const auto& values = field == FavoriteShortcutResolver::ContactField::Phone
        ? contact.phoneNumbers
        : contact.emailAddresses;
    for (const QString& entry : values) {
        const QString value = entry.trimmed();
        if (value.isEmpty())
            continue;
        // The trimmed value is part of the key, so a number listed twice for a contact is offered
        // once. The contact's id keeps a number shared by two contacts as two options.
        const QString key = contact.id + u'|' + literal + u'|' + value;
        if (seenKeys.contains(key))
            continue;
        seenKeys.insert(key);
        options.push_back(
            {FavoriteShortcutResolver::stableContactOptionID(contact.id, literal, value),
             contact.name + fieldTitleSuffix(field), value, wordings});
    }
}

std::vector<FavoriteShortcutResolutionOption>
contactOptions(const RequestText& requestText,
               const std::vector<FavoriteShortcutContactSnapshot>& contacts,
               const QSet<QString>& manualTerms)
{
    // Shared by all contacts and both fields, so a contact that appears twice in the list adds
    // nothing the second time.
    QSet<QString> seenKeys;
    std::vector<FavoriteShortcutResolutionOption> options;
    for (const auto& contact : contacts) {
        const QString name = matchForm(contact.name);
        if (!requestText.contains(name))
            continue;
        appendContactFieldOptions(contact, name, FavoriteShortcutResolver::ContactField::Phone,
                                  requestText, manualTerms, seenKeys, options);
        appendContactFieldOptions(contact, name, FavoriteShortcutResolver::ContactField::Email,
                                  requestText, manualTerms, seenKeys, options);
    }
    return options;
}

// The title followed by the aliases, trimmed, blanks and repeats dropped (as normalizeAliases,
// without its set: these lists are short).
QStringList memoryWordings(const FavoriteShortcutSnapshot& shortcut)
{
    QStringList wordings;
    wordings.reserve(shortcut.aliases.size() + 1);
    const auto add = [&](const QString& wording) {
        QString trimmed = wording.trimmed();
        if (!trimmed.isEmpty() && !wordings.contains(trimmed))
            wordings.append(std::move(trimmed));
    };
    add(shortcut.title());
    for (const QString& alias : shortcut.aliases)
        add(alias);
    return wordings;
}

// "的" inserted after each of the first n - 1 characters.
QStringList possessiveVariants(const QString& text)
{
    // Works on grapheme clusters so that "的" never lands inside a surrogate pair or a combined
    // character. 张三电话 gives 张的三电话, 张三的电话 and 张三电的话; a single character gives nothing.
    const QStringList characters = graphemeClusters(text);
    QStringList variants;
    for (qsizetype i = 1; i < characters.size(); ++i) {
        variants.append(characters.mid(0, i).join(QString()) + kPossessive
                        + characters.mid(i).join(QString()));
    }
    return variants;
}

void appendCandidates(const QString& wording, QStringList& candidates)
{
    const QString t = wording.trimmed();
    if (t.isEmpty())
        return;
    const QString stripped = stripPossessive(t);
    candidates.append(t);
    candidates.append(stripped);
    candidates.append(possessiveVariants(stripped));
    for (const QStringList* words :
         {&FavoriteShortcutResolver::phoneWords(), &FavoriteShortcutResolver::emailWords()}) {
        for (const QString& word : *words) {
            if (!t.endsWith(word))
                continue;
            // Cuts from the wording as given, not from the stripped one, so an existing "的" is
            // kept: 我的公司电话 also yields 我的公司的电话, which the variants above, with one "的" each, lack.
            // A wording that is just a field word leaves nothing before it and adds no candidate.
            const QString before = graphemePrefix(t, graphemeCount(t) - graphemeCount(word));
            if (!before.isEmpty())
                candidates.append(before + kPossessive + word);
        }
    }
}

// Distinct, non-empty, longest first; equal lengths keep their first-seen order.
QStringList orderedWordings(const QStringList& candidates)
{
    struct Wording
    {
        QString text;
        qsizetype characters;
    };
    std::vector<Wording> wordings;
    QSet<QString> seen;
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty() || seen.contains(candidate))
            continue;
        seen.insert(candidate);
        // Counted once here, so the sort need not split the strings again at each comparison.
        wordings.push_back({candidate, graphemeCount(candidate)});
    }
    // Longest first lets the fuller phrase win when the text is searched: 张三的电话, five characters,
    // is tried before 张三电话 with four.
    std::stable_sort(wordings.begin(), wordings.end(), [](const Wording& a, const Wording& b) {
        return a.characters > b.characters;
    });
    QStringList result;
    for (auto& wording : wordings)
        result.append(std::move(wording.text));
    return result;
}

// Starts of the occurrences of `needle`, searching from the start and resuming after each hit.
QList<qsizetype> occurrences(const QString& text, const QString& needle)
{
    QList<qsizetype> starts;
    // An empty needle would be found at the same position again and again, and the loop below
    // would not end.
    if (needle.isEmpty())
        return starts;
    // Hits do not overlap: "aa" in "aaa" is found at 0 only.
    for (qsizetype from = text.indexOf(needle); from >= 0;
         from = text.indexOf(needle, from + needle.size()))
        starts.append(from);
    return starts;
}

// Half-open, lo included and hi excluded, in UTF-16 code units as QString indexes them.
struct Range
{
    qsizetype lo;
    qsizetype hi;
};

// From just after the last delimiter before lo to just after the first delimiter at or after hi.
Range clauseAround(const QString& text, Range occurrence)
{
    // In "你好,发张三电话。谢谢" the occurrence 4 to 8 widens to 3 to 9: the comma before the clause stays
    // outside, the full stop after it belongs to it. Without delimiters the whole text is the
    // clause.
    qsizetype start = 0;
    for (qsizetype i = occurrence.lo - 1; i >= 0; --i) {
        if (isOneOf(text[i], kClauseDelimiters)) {
            start = i + 1;
            break;
        }
    }
    qsizetype end = text.size();
    for (qsizetype i = occurrence.hi; i < text.size(); ++i) {
        if (isOneOf(text[i], kClauseDelimiters)) {
            end = i + 1;
            break;
        }
    }
    return {start, end};
}

bool isStandaloneTrailingPunctuation(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return isOneOf(c, kSentenceEndMarks);
    });
}

QString replacingMemoryRequest(const QString& text, Range range, const QString& content)
{
    // With the clause 3 to 9 of "你好,发张三电话。谢谢" and the content 123, the comma is dropped here, the
    // full stop goes with the clause, and the result is "你好 123 谢谢".
    qsizetype prefixEnd = range.lo;
    if (range.lo > 0 && isOneOf(text[range.lo - 1], kDroppedLeadingSeparators))
        prefixEnd = range.lo - 1;
    const QString prefix = text.first(prefixEnd).trimmed();
    QString suffix = text.sliced(range.hi).trimmed();
    QString middle = content;
    // The clause takes in only the first closing mark, so "发张三电话！！" leaves one "！" behind. It is
    // attached directly, giving "123！" instead of "123 ！".
    if (isStandaloneTrailingPunctuation(suffix)) {
        middle += suffix;
        suffix.clear();
    }
    QStringList parts;
    // Empty parts are left out, so a clause at either end of the text leaves no stray space.
    for (const QString& part : {prefix, middle, suffix}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(u' ');
}

// Title and request wordings are pooled before sorting, so a longer alias is tried before a
// shorter title; the title comes first only among equal lengths.
QStringList optionWordings(const FavoriteShortcutResolutionOption& option)
{
    QStringList candidates;
    appendCandidates(option.title, candidates);
    for (const QString& wording : option.requestWordings)
        appendCandidates(wording, candidates);
    return orderedWordings(candidates);
}

} // namespace

const QStringList& FavoriteShortcutResolver::phoneWords()
{
    // Built on first use and not changed afterwards, so the returned reference stays valid and
    // threads can share it.
    static const QStringList words {u"电话"_s, u"手机号"_s, u"手机"_s, u"号码"_s};
    return words;
}

const QStringList& FavoriteShortcutResolver::emailWords()
{
    static const QStringList words {u"邮箱"_s, u"电子邮箱"_s, u"邮件"_s};
    return words;
}

FavoriteShortcutResolution FavoriteShortcutResolver::resolveVoiceIntent(
    const QString& rawText, const std::vector<FavoriteShortcutSnapshot>& shortcuts,
    const std::vector<FavoriteShortcutContactSnapshot>& contacts)
{
    FavoriteShortcutResolution resolution;
    resolution.rawText = rawText;
    const QString text = rawText.trimmed();
    // A blank text returns the defaults, NoMatch with no options, but still carries the raw text.
    if (text.isEmpty())
        return resolution;

    // Both the memories and the contacts are matched against the text without "的".
    const RequestText requestText(stripPossessive(text));
    QSet<QString> manualTerms;
    QSet<QUuid> seenIDs;
    for (const auto& shortcut : shortcuts) {
        // A disabled shortcut does not use up its id, so a later enabled one with the same id
        // still counts. Among enabled ones the first decides, even when it does not match.
        if (!shortcut.enabled || seenIDs.contains(shortcut.id))
            continue;
        seenIDs.insert(shortcut.id);
        bool matched = false;
        // The loop goes on after a hit because every matching form has to reach manualTerms;
        // stopping early could let a contact field through that a memory already covers.
        for (const QString& wording : memoryWordings(shortcut)) {
            const QString form = stripPossessive(wording);
            if (requestText.contains(form)) {
                manualTerms.insert(form);
                matched = true;
            }
        }
        if (matched) {
            // The title and aliases go in with their "的", as they are later looked up in
            // unstripped text.
            resolution.options.push_back({shortcut.id, shortcut.title(), shortcut.content,
                                          FavoriteShortcut::normalizeAliases(shortcut.aliases)});
        }
    }
    // Has to follow the loop over all shortcuts: the suppression needs the complete set of manual
    // terms.
    auto contactMatches = contactOptions(requestText, contacts, manualTerms);
    std::move(contactMatches.begin(), contactMatches.end(), std::back_inserter(resolution.options));

    if (resolution.options.empty())
        return resolution;
    QStringList contents;
    for (const auto& option : resolution.options)
        contents.append(option.content);
    // Counts options, not distinct contents: two memories with the same content are still
    // MultipleMatches, and the content appears twice in the output text.
    resolution.status = contents.size() == 1 ? FavoriteShortcutResolution::Status::SingleMatch
                                             : FavoriteShortcutResolution::Status::MultipleMatches;
    resolution.outputText = contents.join(u' ');
    return resolution;
}

FavoriteShortcutApplication FavoriteShortcutResolver::outputByApplyingFavoriteShortcut(
    const QString& rawText, const QString& originalOutputText,
    const FavoriteShortcutResolutionOption& option)
{
    const QString content = option.content.trimmed();
    const QString output = originalOutputText.trimmed();
    // Blank content would erase the request without putting anything in its place, so the trimmed
    // output is returned as not applied.
    if (content.isEmpty())
        return {output, false};
    if (output.isEmpty())
        return {content, true};

    const QStringList wordings = optionWordings(option);
    for (const QString& wording : wordings) {
        const auto starts = occurrences(output, wording);
        if (starts.isEmpty())
            continue;
        // Only one clause is replaced, the one around the last occurrence of the longest wording
        // found; earlier occurrences stay as they are.
        const Range clause = clauseAround(output, {starts.last(), starts.last() + wording.size()});
        return {replacingMemoryRequest(output, clause, content), true};
    }

    const QString raw = rawText.trimmed();
    if (raw == output)
        return {output, false};
    for (const QString& wording : wordings) {
        const auto starts = occurrences(raw, wording);
        for (auto it = starts.crbegin(); it != starts.crend(); ++it) {
            const Range clause = clauseAround(raw, {*it, *it + wording.size()});
            const QString clauseText = raw.sliced(clause.lo, clause.hi - clause.lo).trimmed();
            const qsizetype found = clauseText.isEmpty() ? -1 : output.indexOf(clauseText);
            if (found >= 0)
                return {replacingMemoryRequest(output, {found, found + clauseText.size()}, content),
                        true};
        }
    }
    return {output, false};
}

// 64-bit FNV-1a over the UTF-8 bytes. The multiplication wraps modulo 2^64, which unsigned
// arithmetic defines, so the result is the same on every platform.
std::uint64_t FavoriteShortcutResolver::fnv1a64(const QString& text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : text.toUtf8()) {
        // Where char is signed, a byte from 0x80 up, as in all Chinese text, would otherwise be
        // sign-extended and flip the upper 56 bits too.
        hash ^= std::uint8_t(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Equal arguments give the same UUID in every run. The value must therefore be passed in the same
// form each time; appendContactFieldOptions passes it trimmed.
QUuid FavoriteShortcutResolver::stableContactOptionID(const QString& contactID,
                                                      const QString& field, const QString& content)
{
    const QString source = u"contact|"_s + contactID + u'|' + field + u'|' + content;
    // One hash fills only 8 of the 16 bytes; the second runs over the same source with a prefix so
    // that the halves differ.
    const std::uint64_t halves[] = {fnv1a64(source), fnv1a64(u"velliper|"_s + source)};
    QByteArray bytes(16, '\0');
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < 8; ++i)
            bytes[half * 8 + i] = char((halves[half] >> (56 - 8 * i)) & 0xFF);
    }
    // Sets the UUID version to 5 and, in byte 8, the RFC 4122 variant, leaving the other bits
    // alone: 0xAB becomes 0x5B here, and 0xFF becomes 0xBF there.
    bytes[6] = char((std::uint8_t(bytes[6]) & 0x0F) | 0x50);
    bytes[8] = char((std::uint8_t(bytes[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

// Expands a title alone, without aliases, in the order used for replacing: 张三 gives 张的三, then 张三.
// A blank title gives an empty list.
QStringList FavoriteShortcutResolver::replacementTerms(const QString& title)
{
    QStringList candidates;
    appendCandidates(title, candidates);
    return orderedWordings(candidates);
}

} // namespace velliper
