#pragma once

#include <QString>

#include <functional>

// File operations on bundle folders. Failures throw velliper::Error in the Cocoa file domain
// (4 missing, 513 not permitted, 640 no space, 512 anything else) with the path in "NSFilePath".
namespace velliper::bundle_files {

[[noreturn]] void throwFileError(int error, const QString& path);

// Something is at `path`, a dangling symbolic link included.
bool itemExists(const QString& path);

void removeItem(const QString& path); // a folder with everything in it
void ignoreErrors(const std::function<void()>& work);

// Copies a folder tree: files with their permissions, symbolic links as links.
void copyItem(const QString& source, const QString& destination);

} // namespace velliper::bundle_files
