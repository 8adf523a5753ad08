/*
 * Builds the errors that stop a memory from being saved, each factory pairing a case with its
 * fixed user message.
 */
#include "memories/FavoriteShortcutValidationError.h"

using namespace Qt::StringLiterals;

namespace velliper {

// The enumerator's position becomes the code, DuplicateTrigger 0 up to StorageUnavailable 3, so
// reordering Case changes the codes.
FavoriteShortcutValidationError::FavoriteShortcutValidationError(Case errorCase, QString title,
                                                                 QString message)
    : Error(u"FavoriteShortcutValidationError"_s, qint64(errorCase), std::move(message))
    , m_case(errorCase)
    , m_title(std::move(title))
{ }

FavoriteShortcutValidationError
FavoriteShortcutValidationError::duplicateTrigger(const QString& title)
{
    return {Case::DuplicateTrigger, title, u"“"_s + title + u"”已存在"_s};
}

FavoriteShortcutValidationError FavoriteShortcutValidationError::emptySubject()
{
    // The title stays empty, so two errors of this case compare equal.
    return {Case::EmptySubject, QString(), u"主语不能为空"_s};
}

FavoriteShortcutValidationError FavoriteShortcutValidationError::emptyContent()
{
    return {Case::EmptyContent, QString(), u"内容不能为空"_s};
}

FavoriteShortcutValidationError FavoriteShortcutValidationError::storageUnavailable()
{
    return {Case::StorageUnavailable, QString(), u"快捷词存储暂不可用"_s};
}

} // namespace velliper
