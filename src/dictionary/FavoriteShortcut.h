#pragma once

#include "core/RawValueEnum.h"
#include "dictionary/DictionaryEntry.h"
#include "foundation/Timestamp.h"
#include "platform/ModelSchema.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <vector>

namespace velliper {

// The memories' order, for records and their snapshots alike (anything with enabled, createdAt,
// modifiedAt and title()): true when a is listed before b.
template<typename Memory>
bool memoryDisplayOrder(const Memory& a, const Memory& b)
{
    if (a.enabled != b.enabled)
        return a.enabled;
    return activityOrder(a.createdAt, a.modifiedAt, a.title(), b.createdAt, b.modifiedAt,
                         b.title());
}

// One memory (favourite shortcut) as stored in the shared object store: a spoken wording (modifier
// + subject, further aliases) mapped to the content that replaces the request in the output.
// It sits beside DictionaryEntry because the shared store's schema names both; everything that
// reads memories outside the memory page and sync works on FavoriteShortcutSnapshot values
// (memories/). Records belong to the context that fetched them (one thread at a time); the static
// functions are pure.
class FavoriteShortcut
{
public:
    enum class Kind { ManualText, ContactPhone, ContactField };

    // For the store, which fills every property.
    FavoriteShortcut() = default;
    // Stores modifier and subject trimmed and the aliases normalised, joined by line feeds; the
    // other values as given (callers pass the content trimmed).
    FavoriteShortcut(QUuid id, const QString& modifier, const QString& subject,
                     const QStringList& aliases, QString content, Kind kind,
                     QString contactIdentifier, bool enabled, qint64 usageCount,
                     Timestamp createdAt, Timestamp modifiedAt);

    QUuid id;
    QString modifier;
    QString subject;
    QString aliasesText; // one alias per line
    QString content;
    Kind kind = Kind::ManualText;
    QString contactIdentifier;
    bool enabled = true;
    qint64 usageCount = 0;
    Timestamp createdAt;
    Timestamp modifiedAt;

    // The lines of aliasesText, trimmed, blank ones dropped (duplicates kept).
    QStringList aliases() const;
    QString title() const;

    // Trimmed modifier immediately followed by trimmed subject.
    static QString composedTitle(const QString& modifier, const QString& subject);
    // Trimmed, non-empty, distinct (case-sensitive) items in input order.
    static QStringList normalizeAliases(const QStringList& aliases);
    // Enabled first, then later latest activity (creation or edit), later creation, smaller title.
    static bool displayOrder(const FavoriteShortcut& a, const FavoriteShortcut& b)
    {
        return memoryDisplayOrder(a, b);
    }
    static std::vector<std::shared_ptr<FavoriteShortcut>>
    sortedForDisplay(std::vector<std::shared_ptr<FavoriteShortcut>> shortcuts);
};

template<>
struct RawValueTable<FavoriteShortcut::Kind>
{
    static constexpr std::array entries {
        RawValueEntry<FavoriteShortcut::Kind> {FavoriteShortcut::Kind::ManualText, u"manualText"},
        RawValueEntry<FavoriteShortcut::Kind> {FavoriteShortcut::Kind::ContactPhone,
                                               u"contactPhone"},
        RawValueEntry<FavoriteShortcut::Kind> {FavoriteShortcut::Kind::ContactField,
                                               u"contactField"},
    };
};

template<>
struct StoredValueCodec<FavoriteShortcut::Kind>
{
    static constexpr ColumnType columnType = ColumnType::Text;
    static StoredValue toStored(FavoriteShortcut::Kind kind) { return rawValue(kind); }
    static std::optional<FavoriteShortcut::Kind> fromStored(const StoredValue& value)
    {
        if (const auto* text = std::get_if<QString>(&value))
            return fromRawValue<FavoriteShortcut::Kind>(*text);
        return std::nullopt;
    }
};

template<>
struct ModelTraits<FavoriteShortcut>
{
    static const ModelDescription<FavoriteShortcut>& description();
};

} // namespace velliper
