/*
 * Answers lookups in a JSON dictionary stored beside the executable. String queries go through
 * infoString() to infoDictionary(), which prefers a replacement published through an atomic
 * pointer and otherwise uses the file's content, parsed once and cached. Writers of the
 * replacement are serialized by a mutex, while readers take no lock.
 */
#include "platform/Bundle.h"

#include "foundation/Json.h"
#include "foundation/TestHooks.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <list>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velliper {

QString Bundle::resourcesDirectory()
{
    return QCoreApplication::applicationDirPath() + u"/resources"_s;
}

QString Bundle::infoDictionaryPath()
{
    return resourcesDirectory() + u"/Info.json"_s;
}

namespace {

struct InfoDictionaryOverride
{
    std::atomic<const QJsonObject*> current {nullptr};
    std::mutex mutex;
    std::list<QJsonObject> kept; // every replacement stays alive: callers hold references

    static InfoDictionaryOverride& shared()
    {
        // Never deleted, so the pointer captured by the reset hook stays valid until the process
        // ends.
        static auto* instance = [] {
            auto* created = new InfoDictionaryOverride;
            registerTestReset([created] { created->current.store(nullptr); });
            return created;
        }();
        return *instance;
    }
};

} // namespace

void Bundle::setInfoDictionaryForTesting(std::optional<QJsonObject> dictionary)
{
    auto& replacement = InfoDictionaryOverride::shared();
    std::lock_guard lock(replacement.mutex);
    if (!dictionary) {
        replacement.current.store(nullptr);
        return;
    }
    // A list does not move its elements on push_back, so pointers published earlier still hold.
    replacement.kept.push_back(std::move(*dictionary));
    replacement.current.store(&replacement.kept.back());
}

const QJsonObject& Bundle::infoDictionary()
{
    if (const QJsonObject* replaced = InfoDictionaryOverride::shared().current.load())
        return *replaced;
    // Runs on the first call that finds no replacement; even the empty result of a failed read is
    // cached, so QCoreApplication must exist by then.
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
    // Trimming first makes a blank value count as missing, so it takes the fallback.
    const QString identifier = infoString(u"CFBundleIdentifier"_s).trimmed();
    return identifier.isEmpty() ? u"com.norvessa.velliper.mac"_s : identifier;
}

QString Bundle::shortVersionString()
{
    return infoString(u"CFBundleShortVersionString"_s).trimmed();
}

} // namespace velliper
