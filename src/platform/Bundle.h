#pragma once

#include <QJsonObject>
#include <QString>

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
};

} // namespace velliper
