/*
 * Writes input-method bundles to disk and plays the system's input-source service in memory, so
 * that tests can steer both. A bundle is laid out from a FixtureBundle, whose defaults describe a
 * complete one and whose fields change a single aspect at a time. The fake registry logs a
 * registration, then either returns the preset status or replaces the component and mode entries
 * that inputSources hands back. Its public fields serve as switches set before a call and as
 * results read after it.
 */
#pragma once

#include "inputmethod/InputMethodInstaller.h"
#include "platform/InputSourceRegistry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace velliper::test {

// How a fixture bundle differs from a complete one.
struct FixtureBundle
{
    QString identifier = QString::fromUtf16(InputMethodInstaller::kBundleIdentifier);
    QString modeID = QString::fromUtf16(InputMethodInstaller::kInputModeID);
    QString version = QStringLiteral("1.0");
    QString build = QStringLiteral("100");
    // Compared as a whole string with the relative paths, so it must be spelt with its Contents/
    // prefix; the default empty string matches no file and nothing is left out.
    QString missingFile {}; // one engine file left out, relative to the bundle
};

// The engine files, relative to the bundle folder.
inline QStringList fixtureEngineFiles()
{
    QStringList files;
    for (const QString& file : InputMethodInstaller::rimeRuntimeResourceFiles())
        files << QStringLiteral("Contents/Resources/") + file;
    files << QStringLiteral("Contents/Frameworks/") + InputMethodInstaller::rimeEngineLibraryFile();
    return files;
}

// Writes a small bundle of ours at `path`: Info.json, empty engine files and the addon library.
inline void writeFixtureBundle(const QString& path, const FixtureBundle& bundle = {})
{
    QDir().mkpath(path + QStringLiteral("/Contents"));
    const QJsonObject info {
        {QStringLiteral("CFBundleIdentifier"), bundle.identifier},
        {QStringLiteral("CFBundleShortVersionString"), bundle.version},
        {QStringLiteral("CFBundleVersion"), bundle.build},
        {QStringLiteral("TISInputSourceID"), bundle.identifier},
        {QStringLiteral("ComponentInputModeDict"),
         QJsonObject {
             {QStringLiteral("tsVisibleInputModeOrderedArrayKey"), QJsonArray {bundle.modeID}},
             {QStringLiteral("tsInputModeListKey"),
              QJsonObject {{bundle.modeID,
                            QJsonObject {{QStringLiteral("TISInputSourceID"), bundle.modeID}}}}},
         }},
    };
    QFile infoFile(path + QStringLiteral("/Contents/Info.json"));
    infoFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    infoFile.write(QJsonDocument(info).toJson());
    // The addon library joins the list here, so missingFile can leave it out as well, although
    // fixtureEngineFiles does not name it.
    QStringList files = fixtureEngineFiles();
    files << QStringLiteral("Contents/Frameworks/") + InputMethodInstaller::fcitxAddonLibraryFile();
    for (const QString& file : files) {
        if (file == bundle.missingFile)
            continue;
        const QString full = path + u'/' + file;
        // Opening a file does not create its folder, so the parent is made first, also for names
        // with subfolders.
        QDir().mkpath(QFileInfo(full).path());
        QFile out(full);
        out.open(QIODevice::WriteOnly);
        // The version text is the content, so bundles of different versions differ in their files
        // too: by default a file holds the three bytes 1.0.
        out.write(bundle.version.toUtf8());
    }
}

// The input-method service played in memory: registration adds the component and its mode.
class FakeInputSourceRegistry final : public InputSourceRegistry
{
public:
    std::optional<std::vector<InputSource>> inputSources() override
    {
        std::lock_guard lock(mutex);
        if (!available)
            return std::nullopt;
        return sources;
    }
    QString currentInputSourceID() override { return {}; }
    int registerInputMethod(const InputMethodRegistration& registration) override
    {
        std::lock_guard lock(mutex);
        // Logged before the status check, so a refused registration still shows up in
        // registrations while sources stays as it was.
        registrations.push_back(registration);
        if (status != 0)
            return status;
        // Entries with either ID are dropped first, so registering again replaces them instead of
        // adding duplicates.
        std::erase_if(sources, [&](const InputSource& s) {
            return s.id == registration.addonName || s.id == registration.inputMethodName;
        });
        sources.push_back({registration.addonName, registration.addonName, registration.displayName,
                           QStringLiteral("addon"), true, false, false});
        sources.push_back({registration.inputMethodName, registration.addonName,
                           registration.displayName, QStringLiteral("inputmethod"), false,
                           registeredModeSelectable, false});
        return 0;
    }

    // Held inside inputSources and registerInputMethod; a test that touches the fields while
    // another thread may call these has to lock it itself.
    std::mutex mutex;
    // False makes inputSources return nullopt, which differs from an empty list of sources.
    bool available = true;
    int status = 0;
    // Copied into the mode's entry at registration, so a later change does not reach entries
    // already in sources.
    bool registeredModeSelectable = true;
    std::vector<InputSource> sources;
    std::vector<InputMethodRegistration> registrations;
};

} // namespace velliper::test
