/*
 * Turns the wording of a memory into the trimmed form that is stored, and reads it back. The
 * constructor flattens the alias list into one text with a line feed between items, and aliases()
 * splits that text again on each call, so both must agree on the separator. Titles are not stored
 * but composed from the two wording fields when asked for. The description at the end ties the
 * fields to the names the store knows them by.
 */
#include "dictionary/FavoriteShortcut.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

// Normalising trims the ends of an alias and leaves its inside alone, so a line feed within an
// alias survives and aliases() reads that alias back as two.
FavoriteShortcut::FavoriteShortcut(QUuid id, const QString& modifier, const QString& subject,
                                   const QStringList& aliases, QString content, Kind kind,
                                   QString contactIdentifier, bool enabled, qint64 usageCount,
                                   Timestamp createdAt, Timestamp modifiedAt)
    : id(id)
    , modifier(modifier.trimmed())
    , subject(subject.trimmed())
    , aliasesText(normalizeAliases(aliases).join(u'\n'))
    , content(std::move(content))
    , kind(kind)
    , contactIdentifier(std::move(contactIdentifier))
    , enabled(enabled)
    , usageCount(usageCount)
    , createdAt(createdAt)
    , modifiedAt(modifiedAt)
{ }

QStringList FavoriteShortcut::aliases() const
{
    QStringList result;
    // The field is public and also filled by the store, so its text need not have passed through
    // normalizeAliases(): " a ", an empty line and "b" still give "a" and "b".
    for (const QStringView piece : QStringView(aliasesText).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringView trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed.toString());
    }
    return result;
}

QString FavoriteShortcut::title() const
{
    return composedTitle(modifier, subject);
}

QString FavoriteShortcut::composedTitle(const QString& modifier, const QString& subject)
{
    return modifier.trimmed() + subject.trimmed();
}

QStringList FavoriteShortcut::normalizeAliases(const QStringList& aliases)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& alias : aliases) {
        QString trimmed = alias.trimmed();
        // Duplicates are looked up after trimming, so " Li", "Li" and "li" give "Li" and "li".
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        result.append(std::move(trimmed));
    }
    return result;
}

std::vector<std::shared_ptr<FavoriteShortcut>>
FavoriteShortcut::sortedForDisplay(std::vector<std::shared_ptr<FavoriteShortcut>> shortcuts)
{
    // Stable, so memories that displayOrder() ranks equal keep the order they were passed in.
    std::stable_sort(shortcuts.begin(), shortcuts.end(),
                     [](const auto& a, const auto& b) { return displayOrder(*a, *b); });
    return shortcuts;
}

const ModelDescription<FavoriteShortcut>& ModelTraits<FavoriteShortcut>::description()
{
    using F = FavoriteShortcut;
    static const auto description = ModelDescription<F>(u"FavoriteShortcut"_s)
                                        .property(u"id"_s, &F::id)
                                        .property(u"modifier"_s, &F::modifier, QString())
                                        .property(u"subject"_s, &F::subject, QString())
                                        .property(u"aliasesText"_s, &F::aliasesText)
                                        .property(u"content"_s, &F::content)
                                        .property(u"kind"_s, &F::kind)
                                        .property(u"contactIdentifier"_s, &F::contactIdentifier)
                                        .property(u"enabled"_s, &F::enabled)
                                        .property(u"usageCount"_s, &F::usageCount)
                                        .property(u"createdAt"_s, &F::createdAt)
                                        .property(u"modifiedAt"_s, &F::modifiedAt)
                                        .unique(u"id"_s);
    return description;
}

} // namespace velliper
