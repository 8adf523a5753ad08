// The package check that CI runs on the built package: its Info.json must name a service that is
// not on this machine (the local stand-in's build is never to be installed elsewhere), unless a
// package of the stand-in is asked for. Run on real packages made with dpkg-deb.
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

// A package holding only the program's Info.json with these two base URLs.
QString buildPackage(const QTemporaryDir& work, const QString& api, const QString& global)
{
    // Staging tree for the package: DEBIAN/control becomes its metadata, and everything else keeps
    // its path below the root, so Info.json is packed as /usr/lib/velliper/resources/Info.json.
    const QString root = work.filePath(u"root"_s);
    QDir().mkpath(root + u"/DEBIAN"_s);
    QDir().mkpath(root + u"/usr/lib/velliper/resources"_s);
    QFile control(root + u"/DEBIAN/control"_s);
    EXPECT_TRUE(control.open(QIODevice::WriteOnly));
    control.write("Package: velliper\nVersion: 1.0-1\nArchitecture: all\n"
                  "Maintainer: Tests <tests@velliper.example>\nDescription: test package\n");
    control.close();
    QJsonObject info {{u"CFBundleIdentifier"_s, u"com.norvessa.velliper.mac"_s}};
    // A null string leaves the key out of Info.json, while an empty but non-null one would be
    // written as a key with an empty value. The case with no service relies on this by passing
    // QString().
    if (!api.isNull())
        info.insert(u"API_BASE_URL"_s, api);
    if (!global.isNull())
        info.insert(u"GLOBAL_API_BASE_URL"_s, global);
    QFile file(root + u"/usr/lib/velliper/resources/Info.json"_s);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(info).toJson());
    // Closing flushes the buffered JSON, which dpkg-deb, a separate process, needs on disk before
    // it reads the tree.
    file.close();
    const QString output = work.filePath(u"velliper.deb"_s);
    QProcess builder;
    builder.start(u"dpkg-deb"_s, {u"--root-owner-group"_s, u"--build"_s, root, output});
    // A function that returns a value cannot use ASSERT, so a failed build is recorded here and
    // the path is returned all the same.
    EXPECT_TRUE(builder.waitForFinished(60000) && builder.exitCode() == 0)
        << builder.readAllStandardError().toStdString();
    return output;
}

struct ServiceCase
{
    const char* name;
    QString api;
    QString global;
    bool allowLocal;
    int status;
    // A fragment that has to appear somewhere in the output, not the whole of it.
    const char* said;
};

TEST(PackageServiceCheck, APackageNamingThisMachinesServiceFailsUnlessAskedFor)
{
    const QString real = u"https://api.velliper.example"_s;
    const QString standIn = u"http://127.0.0.1:8790/"_s;
    const ServiceCase cases[] = {
        {"the configured service", real, u"https://global.velliper.example/velliper"_s, false, 0,
         "service https://api.velliper.example"},
        {"the stand-in of tools/run", standIn, standIn, false, 1,
         "API_BASE_URL = http://127.0.0.1:8790/"},
        {"only the global route local", real, u"http://localhost:8790/"_s, false, 1,
         "GLOBAL_API_BASE_URL = http://localhost:8790/"},
        {"another loopback address", u"https://127.3.2.1/"_s, real, false, 1, "127.3.2.1"},
        {"IPv6 loopback", u"http://[::1]:8790/"_s, real, false, 1, "[::1]"},
        {"a host merely named like it", u"https://localhost.velliper.example/"_s, real, false, 0,
         "service"},
        {"the stand-in, asked for", standIn, standIn, true, 0, "service http://127.0.0.1:8790/"},
        {"no service at all", QString(), real, false, 1, "has no API_BASE_URL"},
    };
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work(QDir(test::currentHome()).filePath(u"package-XXXXXX"_s));
        const QString deb = buildPackage(work, c.api, c.global);
        QStringList arguments;
        if (c.allowLocal)
            arguments << u"--allow-local-service"_s;
        QProcess check;
        // Merged, so that the expected words are found whether the check writes them to standard
        // output or to standard error.
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(QStringLiteral(VELLIPER_TOOLS_DIR "/check-package-service"), arguments << deb);
        ASSERT_TRUE(check.waitForFinished(60000));
        const QString said = QString::fromUtf8(check.readAll());
        EXPECT_EQ(check.exitCode(), c.status) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.said))) << said.toStdString();
    }
}

} // namespace
} // namespace velliper
