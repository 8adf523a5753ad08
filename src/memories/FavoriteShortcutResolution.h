#pragma once

#include "core/RawValueEnum.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <vector>

namespace velliper {

// One choice offered for a dictated request: a memory, or one phone number or e-mail address of
// a named contact. A value; any thread.
//
// JSON: "id" (upper-case), "title", "content", all required. `requestWordings` stays in memory.
struct FavoriteShortcutResolutionOption
{
    QUuid id;
    QString title;
    QString content;
    // Further wordings under which the request may stand in a text besides the title: a memory's
    // aliases, or a contact's name followed by each word of the field.
    QStringList requestWordings {};

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static FavoriteShortcutResolutionOption fromJson(const QJsonObject& object);

    friend bool operator==(const FavoriteShortcutResolutionOption& a,
                           const FavoriteShortcutResolutionOption& b)
    {
        return a.id == b.id && a.title == b.title && a.content == b.content;
    }
};

// What a dictated text asks for among the memories and contacts. A value; any thread.
//
// JSON: "status" (raw value), "rawText", "outputText", "options", all required.
struct FavoriteShortcutResolution
{
    enum class Status { NoMatch, SingleMatch, MultipleMatches };

    Status status = Status::NoMatch;
    QString rawText; // as passed in, not trimmed
    QString outputText; // "", the single option's content, or all contents joined by one space
    std::vector<FavoriteShortcutResolutionOption> options; // memories first, then contacts

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static FavoriteShortcutResolution fromJson(const QJsonObject& object);

    friend bool operator==(const FavoriteShortcutResolution&, const FavoriteShortcutResolution&)
        = default;
};

template<>
struct RawValueTable<FavoriteShortcutResolution::Status>
{
    using S = FavoriteShortcutResolution::Status;
    static constexpr std::array entries {
        RawValueEntry<S> {S::NoMatch, u"noMatch"},
        RawValueEntry<S> {S::SingleMatch, u"singleMatch"},
        RawValueEntry<S> {S::MultipleMatches, u"multipleMatches"},
    };
};

} // namespace velliper
