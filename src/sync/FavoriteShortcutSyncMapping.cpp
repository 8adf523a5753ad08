/*
 * Turns favorite shortcuts into account records and back, and merges pulled records into a
 * context. The merge goes through ContextMergeOps, which is given apply() for rows already stored
 * and makeShortcut() for new ones. makeShortcut() itself ends in apply(), so a field handled there
 * is covered in both cases.
 */
#include "sync/FavoriteShortcutSyncMapping.h"

#include "foundation/Uuid.h"
#include "platform/ModelContext.h"

using namespace Qt::StringLiterals;

namespace velliper {

std::vector<std::shared_ptr<FavoriteShortcut>>
FavoriteShortcutSyncMapping::fetch(ModelContext& context)
{
    return context.fetch<FavoriteShortcut>();
}

AccountFavoriteShortcutDTO FavoriteShortcutSyncMapping::record(const FavoriteShortcut& shortcut)
{
    AccountFavoriteShortcutDTO record;
    record.id = uuidString(shortcut.id);
    record.modifier = shortcut.modifier;
    record.subject = shortcut.subject;
    record.aliases = shortcut.aliases();
    record.content = shortcut.content;
    record.kind = rawValue(shortcut.kind);
    record.contactIdentifier = shortcut.contactIdentifier;
    record.enabled = shortcut.enabled;
    record.usageCount = shortcut.usageCount;
    record.createdAt = shortcut.createdAt.secondsSince1970();
    record.modifiedAt = shortcut.modifiedAt.secondsSince1970();
    return record;
}

void FavoriteShortcutSyncMapping::apply(const AccountFavoriteShortcutDTO& record,
                                        FavoriteShortcut& shortcut)
{
    shortcut.modifier = record.modifier.trimmed();
    shortcut.subject = record.subject.trimmed();
    // The list is stored as one text with a line break between aliases.
    shortcut.aliasesText = FavoriteShortcut::normalizeAliases(record.aliases).join(u'\n');
    shortcut.content = record.content.trimmed();
    const auto kind = fromRawValue<FavoriteShortcut::Kind>(record.kind);
    // A kind that fromRawValue does not recognise becomes ManualText, so the record is still
    // stored.
    shortcut.kind = kind ? *kind : FavoriteShortcut::Kind::ManualText;
    shortcut.contactIdentifier = record.contactIdentifier;
    shortcut.enabled = record.enabled;
    shortcut.usageCount = std::max<qint64>(0, record.usageCount);
    shortcut.modifiedAt = Timestamp::fromSecondsSince1970(record.modifiedAt);
}

std::shared_ptr<FavoriteShortcut>
FavoriteShortcutSyncMapping::makeShortcut(const AccountFavoriteShortcutDTO& record, const QUuid& id)
{
    auto shortcut = std::make_shared<FavoriteShortcut>();
    shortcut->id = id;
    // Set here and not in apply(), because an update must leave the creation time of an existing
    // row alone.
    shortcut->createdAt = Timestamp::fromSecondsSince1970(record.createdAt);
    apply(record, *shortcut);
    return shortcut;
}

MergeCounts FavoriteShortcutSyncMapping::merge(const QList<AccountFavoriteShortcutDTO>& records,
                                               ModelContext& context)
{
    ContextMergeOps<FavoriteShortcut, AccountFavoriteShortcutDTO> ops {
        context, u"favorite"_s, &FavoriteShortcutSyncMapping::apply, &makeShortcut};
    // No taken ids are passed: fetch() returns the rows of this type without a filter, so there
    // are none left out of the merge whose ids would need guarding.
    return mergeRecords(fetch(context), records, {}, ops);
}

} // namespace velliper
