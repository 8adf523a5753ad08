/*
 * Builds snapshot values for memory tests from a few literals, with fixed times and repeatable ids
 * so that equal arguments give equal results.
 */
#pragma once

#include "memories/FavoriteShortcutContactSnapshot.h"
#include "memories/FavoriteShortcutSnapshot.h"
#include "support/NamedCases.h"

#include <QUuid>

#include <ostream>

// Kept in the global namespace beside QString, since GoogleTest finds PrintTo by
// argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace velliper::test {

inline Timestamp at(double secondsSince1970)
{
    return Timestamp::fromSecondsSince1970(secondsSince1970);
}

// An enabled manual memory with fixed times; the id is derived from the wording unless given.
inline FavoriteShortcutSnapshot memory(const QString& modifier, const QString& subject,
                                       const QString& content, const QStringList& aliases = {},
                                       bool enabled = true, QUuid id = {})
{
    // A version 5 UUID hashes its name, so content and aliases don't affect it: two memories with
    // the same modifier and subject share an id unless one is passed.
    if (id.isNull())
        id = QUuid::createUuidV5(QUuid(), modifier + u'|' + subject);
    return {id,
            modifier,
            subject,
            aliases,
            content,
            FavoriteShortcut::Kind::ManualText,
            QString(),
            enabled,
            0,
            at(1700000000),
            at(1700000000)};
}

inline FavoriteShortcutContactSnapshot contact(const QString& identifier, const QString& name,
                                               const QStringList& phones,
                                               const QStringList& emails = {})
{
    // The first value joins both arguments: "7" and "Ann" give "7|Ann", so renaming a contact
    // changes it too.
    return {identifier + u'|' + name, name, phones, emails};
}

} // namespace velliper::test
