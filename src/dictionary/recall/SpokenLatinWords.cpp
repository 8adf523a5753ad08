/*
 * Holds the Latin words that speakers spell out in Chinese syllables, and finds a word's row. A
 * term's features keep the row index, and TextContext later uses that index to look for the row's
 * spoken forms in a text. The index is valid because the table is built once and does not change.
 */
#include "dictionary/recall/SpokenLatinWords.h"

#include <QStringList>

#include <utility>

namespace velliper::recall {

const std::vector<SpokenLatinWord>& spokenLatinWords()
{
    // Spoken forms are matched exactly, without the fuzzy sound pairs, so each variant to be
    // recognised needs its own form, as with "pu rong pu te" and "pu long pu te".
    static const std::vector<SpokenLatinWord> table = [] {
        // Spoken forms separated by ";", syllables by " ".
        const std::pair<const char*, const char*> source[] {
            {"ai", "a ai;e ai;ai ai"},
            {"aigc", "a ai ji xi;e ai ji xi;ai ai ji xi"},
            {"agi", "a ji ai;e ji ai;ai ji ai"},
            {"api", "a pi ai;e pi ai;ai pi ai"},
            {"app", "a pi pi;e pi pi"},
            {"asr", "a ai si a;a ai si er;e ai si er"},
            {"cpu", "xi pi you"},
            {"crm", "xi a er ai mu"},
            {"erp", "yi a er pi"},
            {"gpt", "ji pi ti"},
            {"gpu", "ji pi you"},
            {"http", "ai chi ti ti pi"},
            {"https", "ai chi ti ti pi ai si"},
            {"json", "jie sen"},
            {"kpi", "kai pi ai"},
            {"llm", "ai er ai er ai mu"},
            {"nlp", "en ai er pi"},
            {"ocr", "ou xi a er"},
            {"okr", "ou kai a er"},
            {"pdf", "pi di ai fu"},
            {"prompt", "pu rong pu te;pu long pu te;pu lang pu te;po lang pu te"},
            {"sdk", "ai si di kai"},
            {"sql", "ai si kou ai er;si kou ai er"},
            {"ui", "you ai"},
            {"url", "you a er ai er"},
            {"ux", "you ai ke si"},
            {"vpn", "wei pi en"},
        };
        std::vector<SpokenLatinWord> built;
        for (const auto& [word, forms] : source) {
            SpokenLatinWord entry {QString::fromLatin1(word), {}};
            // "a pi pi;e pi pi" becomes two sequences of three codes. The splits keep empty parts,
            // so a doubled separator in the table would add an empty syllable.
            for (const auto& form : QString::fromLatin1(forms).split(u';'))
                entry.spokenForms.push_back(syllableCodes(form.split(u' ')));
            built.push_back(std::move(entry));
        }
        return built;
    }();
    return table;
}

int spokenLatinWordIndex(const QString& word)
{
    // Works on a copy, since removeIf changes the string in place.
    QString key = word;
    key.removeIf([](QChar c) { return c.isSpace(); });
    const auto& table = spokenLatinWords();
    for (size_t i = 0; i < table.size(); ++i) {
        // The comparison is case-sensitive: "gpt" is found, "GPT" gives -1, which spokenLatinMatch
        // treats as no match.
        if (table[i].word == key)
            return int(i);
    }
    return -1;
}

} // namespace velliper::recall
