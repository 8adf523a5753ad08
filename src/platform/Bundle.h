#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velliper {

// The application's information dictionary: resources/Info.json beside the executable.
class Bundle
{
public:
    // Loaded once per process; an unreadable or missing file gives an empty dictionary.
    static const QJsonObject& infoDictionary();
    static QString infoString(const QString& key); // empty when absent or not a string

    static QString bundleIdentifier(); // "CFBundleIdentifier"
    static QString shortVersionString(); // "CFBundleShortVersionString"

    static QString infoDictionaryPath();
    static QString resourcesDirectory();

    // Tests only: replaces the dictionary read from the file (nothing: the file's again).
    // References handed out earlier stay valid; the harness drops the replacement between cases.
    static void setInfoDictionaryForTesting(std::optional<QJsonObject> dictionary);
};

} // namespace velliper
