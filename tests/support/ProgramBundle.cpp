/*
 * Builds a temporary folder beside the program's own, fills it with links to the program, its QML
 * and its resources, and writes a changed Info.json there. The program started from it reads the
 * given address, while the built folder stays as it was.
 */
#include "support/ProgramBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velliper::test {

ProgramBundle::ProgramBundle(const QString& builtProgram, const QUrl& baseURL)
{
    const QFileInfo program(builtProgram);
    const QDir bin = program.absoluteDir();
    m_folder = std::make_unique<QTemporaryDir>(bin.absoluteFilePath(u"../e2e-bundle-XXXXXX"_s));
    const QDir folder(m_folder->path());
    m_program = folder.absoluteFilePath(program.fileName());
    // A hard link cannot cross file systems, for one; when linking fails, the program is copied
    // instead.
    if (::link(QFile::encodeName(program.absoluteFilePath()).constData(),
               QFile::encodeName(m_program).constData())
        != 0)
        QFile::copy(program.absoluteFilePath(), m_program);
    QFile::link(bin.absoluteFilePath(u"qml"_s), folder.absoluteFilePath(u"qml"_s));
    folder.mkdir(u"resources"_s);
    const QDir resources(bin.absoluteFilePath(u"resources"_s));
    for (const QString& name : resources.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // Info.json must not be linked: writing through the link below would change the original.
        if (name != u"Info.json"_s)
            QFile::link(resources.absoluteFilePath(name),
                        folder.absoluteFilePath(u"resources/"_s + name));
    }
    QFile original(resources.absoluteFilePath(u"Info.json"_s));
    original.open(QIODevice::ReadOnly);
    QJsonObject info = QJsonDocument::fromJson(original.readAll()).object();
    // Both addresses get the same value, so either one leads to the given service; other keys are
    // kept.
    info.insert(u"API_BASE_URL"_s, baseURL.toString());
    info.insert(u"GLOBAL_API_BASE_URL"_s, baseURL.toString());
    QFile written(folder.absoluteFilePath(u"resources/Info.json"_s));
    written.open(QIODevice::WriteOnly);
    written.write(QJsonDocument(info).toJson());
}

} // namespace velliper::test
