#pragma once

#include "foundation/Error.h"

#include <QString>

namespace velliper {

// Why a memory cannot be saved; the message is the text shown to the user. Domain
// "FavoriteShortcutValidationError", the case's index as code. Equal when the case (and for a
// duplicate the title) is equal.
class FavoriteShortcutValidationError : public Error
{
public:
    enum class Case { DuplicateTrigger, EmptySubject, EmptyContent, StorageUnavailable };

    static FavoriteShortcutValidationError duplicateTrigger(const QString& title);
    static FavoriteShortcutValidationError emptySubject();
    static FavoriteShortcutValidationError emptyContent();
    static FavoriteShortcutValidationError storageUnavailable();

    Case errorCase() const noexcept { return m_case; }
    const QString& title() const noexcept { return m_title; } // DuplicateTrigger only

    friend bool operator==(const FavoriteShortcutValidationError& a,
                           const FavoriteShortcutValidationError& b)
    {
        return a.m_case == b.m_case && a.m_title == b.m_title;
    }

private:
    FavoriteShortcutValidationError(Case errorCase, QString title, QString message);

    Case m_case;
    QString m_title;
};

} // namespace velliper
