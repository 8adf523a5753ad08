#pragma once

#include <QByteArray>
#include <QString>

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
void writeFileAtomically(const QString& path, const QByteArray& contents);

// Whether `component` may be used as one path component: not empty, not "." or "..", no "/",
// no NUL, no leading dot, at most 255 bytes. Identifiers must pass this before they name a file.
bool isSafePathComponent(const QString& component);

} // namespace velliper::paths
