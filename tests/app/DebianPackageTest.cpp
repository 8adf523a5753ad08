// Reading a package's own name and version, and the package tools' order of versions, which the
// system's dpkg is asked to confirm case by case.
#include "app/DebianPackage.h"

#include "UpdateFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

struct VersionCase
{
    const char* a;
    const char* b;
    int order; // -1: a is lower, 0: equal, 1: a is higher
};

// Holds no state; it exists so that each VersionCase runs as a test of its own.
class DebianVersions : public ::testing::TestWithParam<VersionCase>
{
};

// Reduces a comparison result of any size to -1, 0 or 1, so that it can be checked against the
// order in the table: 7 gives 1 - 0 = 1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST_P(DebianVersions, OrderAsThePackageToolsDo)
{
    const QString a = QString::fromLatin1(GetParam().a);
    const QString b = QString::fromLatin1(GetParam().b);
    EXPECT_EQ(sign(DebianPackage::compareVersions(a, b)), GetParam().order);
    // Swapping the arguments must negate the order, which catches a comparison that is right in
    // one direction only.
    EXPECT_EQ(sign(DebianPackage::compareVersions(b, a)), -GetParam().order);

    // dpkg exits with 0 when the stated relation holds, so the expected order is turned into its
    // word: "1.0~rc1" against "1.0" has order -1 and is asked as "lt".
    const char* relation = GetParam().order < 0 ? "lt" : GetParam().order == 0 ? "eq" : "gt";
    QProcess dpkg;
    dpkg.start(u"dpkg"_s, {u"--compare-versions"_s, a, QString::fromLatin1(relation), b});
    ASSERT_TRUE(dpkg.waitForFinished(30000));
    EXPECT_EQ(dpkg.exitCode(), 0) << "dpkg disagrees: " << GetParam().a << ' ' << relation << ' '
                                  << GetParam().b;
}

// A tilde sorts before even the end of the string, a missing revision equals 0, and digit runs
// compare as numbers, so 1.10 is above 1.9. An epoch outweighs the rest: 1:0.1 is above 9.9. The
// last hyphen starts the revision, so 1.2-3-4 has revision 4.
INSTANTIATE_TEST_SUITE_P(
    Table, DebianVersions,
    ::testing::Values(VersionCase {"1.0-1", "1.0-1", 0}, VersionCase {"1.0", "1.0-0", 0},
                      VersionCase {"1.01", "1.1", 0}, VersionCase {"1.10", "1.9", 1},
                      VersionCase {"2.0-42", "1.0.0-1", 1},
                      VersionCase {"9.9.9-41", "9.9.9-42", -1}, VersionCase {"1.0-10", "1.0-9", 1},
                      VersionCase {"1.0~rc1", "1.0", -1}, VersionCase {"1.0~~", "1.0~", -1},
                      VersionCase {"1.0", "1.0a", -1}, VersionCase {"1.0a", "1.0+", -1},
                      VersionCase {"1.0.0", "1.0", 1}, VersionCase {"1:0.1", "9.9", 1},
                      VersionCase {"0.9-1", "1.0.0-1", -1},
                      VersionCase {"1.2-3-4", "1.2-3-5", -1}));

TEST(DebianPackageIdentity, ReadsTheControlFieldsOfARealPackage)
{
    const QString path = QDir(test::currentHome()).filePath(u"p.deb"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::ReleaseFixture::buildPackage(u"velliper"_s, u"2.5.1-17"_s));
    // Closing flushes the buffered bytes, which readIdentity needs because it opens the package by
    // its path.
    file.close();
    EXPECT_EQ(DebianPackage::readIdentity(path, Seconds(30)),
              (DebianPackage::Identity {u"velliper"_s, u"2.5.1-17"_s}));

    // The same path now holds an archive's opening magic followed by junk, so recognising the
    // magic alone is not enough to yield an identity. A path with no file must give none either.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("!<arch>\nnot a package");
    file.close();
    EXPECT_FALSE(DebianPackage::readIdentity(path, Seconds(30)));
    EXPECT_FALSE(DebianPackage::readIdentity(path + u".missing"_s, Seconds(30)));
}

} // namespace
} // namespace velliper
