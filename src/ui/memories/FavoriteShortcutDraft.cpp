/*
 * Makes editable drafts, either blank or from a stored memory, checks whether one can be saved and
 * builds the title a memory is shown under. Drafts and titles both take modifier and subject from
 * parts(), so they agree on the trimmed names.
 */
#include "ui/memories/FavoriteShortcutDraft.h"

using namespace Qt::StringLiterals;

namespace velliper {

FavoriteShortcutDraft FavoriteShortcutDraft::newDraft()
{
    FavoriteShortcutDraft draft;
    draft.id = QUuid::createUuid();
    draft.isNew = true;
    return draft;
}

FavoriteShortcutDraft FavoriteShortcutDraft::fromShortcut(const FavoriteShortcut& shortcut)
{
    const Parts names = parts(shortcut);
    FavoriteShortcutDraft draft;
    draft.id = shortcut.id;
    draft.modifier = names.modifier;
    draft.subject = names.subject;
    draft.content = shortcut.content;
    draft.aliasesText = shortcut.aliasesText;
    draft.kind = shortcut.kind;
    draft.contactIdentifier = shortcut.contactIdentifier;
    draft.enabled = shortcut.enabled;
    draft.isNew = false;
    return draft;
}

FavoriteShortcutDraft::Parts FavoriteShortcutDraft::parts(const FavoriteShortcut& shortcut)
{
    return {shortcut.modifier.trimmed(), shortcut.subject.trimmed()};
}

// Trims only for the test; the draft keeps its text as typed.
bool FavoriteShortcutDraft::canSave() const
{
    return !subject.trimmed().isEmpty() && !content.trimmed().isEmpty();
}

QString memoryTitle(const QString& modifier, const QString& subject)
{
    const QString trimmedModifier = modifier.trimmed();
    const QString trimmedSubject = subject.trimmed();
    // With a modifier the subject is appended as it is: "妈妈" and "生日" give "妈妈生日", "我" and "生日"
    // give "我的生日". The rule for a leading "我" below applies only without a modifier.
    if (!trimmedModifier.isEmpty())
        return (trimmedModifier == u"我"_s ? u"我的"_s : trimmedModifier) + trimmedSubject;
    if (trimmedSubject.startsWith(u'我') && !trimmedSubject.startsWith(u"我家"_s))
        return u"我的"_s + trimmedSubject.mid(1);
    return trimmedSubject;
}

QString memoryTitle(const FavoriteShortcut& shortcut)
{
    const auto names = FavoriteShortcutDraft::parts(shortcut);
    return memoryTitle(names.modifier, names.subject);
}

} // namespace velliper
