#include "platform/Bundle.h"

#include "foundation/Json.h"

#include <QCoreApplication>
#include <QFile>

namespace velliper {

QString Bundle::resourcesDirectory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/resources");
}

QString Bundle::infoDictionaryPath()
{
    return resourcesDirectory() + QStringLiteral("/Info.json");
}

const QJsonObject& Bundle::infoDictionary()
{
    static const QJsonObject dictionary = [] {
        QFile file(infoDictionaryPath());
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        try {
            return json::parseObject(file.readAll());
        } catch (const JsonDecodingError&) {
            return QJsonObject();
        }
    }();
    return dictionary;
}

QString Bundle::infoString(const QString& key)
{
    const QJsonValue value = infoDictionary().value(key);
    return value.isString() ? value.toString() : QString();
}

QString Bundle::bundleIdentifier()
{
    const QString identifier = infoString(QStringLiteral("CFBundleIdentifier")).trimmed();
    return identifier.isEmpty() ? QStringLiteral("com.norvessa.velliper.mac") : identifier;
}

QString Bundle::shortVersionString()
{
    return infoString(QStringLiteral("CFBundleShortVersionString")).trimmed();
}

} // namespace velliper
