#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace velliper::test {

// A copy of a built program's folder whose Info.json points at `baseURL`, so that the program
// talks to a stand-in service: the program is linked in (hard, so that it finds this folder as its
// own), everything else beside it is a symbolic link. The folder goes with the object.
class ProgramBundle
{
public:
    ProgramBundle(const QString& builtProgram, const QUrl& baseURL);

    QString program() const { return m_program; }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_program;
};

} // namespace velliper::test
