#pragma once

#include "foundation/FileLock.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace velliper::paths {

// The application's folder name under the per-user data and cache folders.
inline constexpr char16_t kApplicationFolderName[] = u"桥岚输入法";
// Shared with the companion input method.
inline constexpr char16_t kAppGroupIdentifier[] = u"group.com.norvessa.velliper.app";

// XDG base folders, read from the environment on every call (tests change HOME per case).
QString dataHome();
QString configHome();
QString cacheHome();

// Each of these creates the folder (0700) when it is missing; an empty string means it could not
// be created.
QString applicationSupportDirectory(); // $XDG_DATA_HOME/桥岚输入法
QString cachesDirectory(); // $XDG_CACHE_HOME/桥岚输入法
QString appGroupContainer(); // $XDG_DATA_HOME/group.com.norvessa.velliper.app
QString temporaryDirectory(); // QDir::tempPath()
// The user's own folder for temporary files (reports, fallbacks of the data stores): never a
// shared folder such as /tmp, where another user could plant a name first. "tmp" in the cache
// folder, else "桥岚输入法" in $XDG_RUNTIME_DIR when that is a folder of this user with mode 0700.
// Created 0700; an empty string when neither can be had.
QString privateTemporaryDirectory();

// Creates `path` and any missing parents; folders this call creates get mode 0700.
bool ensurePrivateDirectory(const QString& path);

// Replaces `path` atomically with `contents` (mode 0600), creating the parent folder (0700).
// Throws velliper::Error (NSCocoaErrorDomain) on failure; the old file is then left as it was.
// The copy is written next to `path` as "<name>.tmp-XXXXXX" (six letters or digits) and renamed
// over it.
void writeFileAtomically(const QString& path, const QByteArray& contents);

// Removes the temporary copies that writeFileAtomically left beside `path` when its process died
// between creating and renaming one; only regular files of exactly that naming, last modified at
// least `minimumAge` ago. A writer that may be running must be excluded by the caller (its file
// lock, then any age) or by an age no live write reaches. Returns how many were removed.
int removeStaleTemporaryFiles(const QString& path, std::chrono::seconds minimumAge);

// writeFileAtomically under the folder's writers' lock (below), after removing the copies of
// `path` that writers which died left: for one file of ours in a folder of other programs.
void writeFileAtomicallyLocked(const QString& path, const QByteArray& contents);

// Whether `fileName` is the name of such a temporary copy ("<name>.tmp-XXXXXX").
bool isTemporaryCopyName(const QString& fileName);

// Folders whose writers hold the folder's own lock (FileLock::onFolder) from creating a temporary
// copy to renaming it, so that whoever holds the lock may take every copy it finds for one of a
// writer that died:
// - creates the folder (0700) and waits for its lock, for a writer;
FileLock lockFolderForWriting(const QString& folder);
// - removes every temporary copy in the folder, whatever its age, for a caller that holds the
//   lock; returns how many;
int removeTemporaryCopiesIn(const QString& folder);
// - the same when no writer holds the lock, taking it meanwhile; nothing is removed while one
//   does (the next opening cleans up).
int removeTemporaryCopiesOfDeadWriters(const QString& folder);

// Whether `component` may be used as one path component: not empty, not "." or "..", no "/",
// no NUL, no leading dot, at most 255 bytes. Identifiers must pass this before they name a file.
bool isSafePathComponent(const QString& component);

} // namespace velliper::paths
