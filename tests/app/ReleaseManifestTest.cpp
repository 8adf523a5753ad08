// The release feed record: version order, the newer-than rule and strict decoding.
#include "app/ReleaseManifest.h"

#include "foundation/Json.h"
#include "platform/Bundle.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

// Checks how releases are ordered, when one counts as newer than the running application, and
// which feeds the decoder accepts. Both tables feed parameterised tests, one test per row. Each
// strictness row starts from the same valid feed and changes a single key, so a refusal can be put
// down to that key. The running application's version comes from an information dictionary that is
// replaced for testing, so it has to be set before a comparison that reads it.
struct VersionCase
{
    const char* a;
    const char* b;
    int expected;
};

class CompareVersionsTest : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(CompareVersionsTest, OrdersBothWays)
{
    const VersionCase& c = GetParam();
    const QString a = QString::fromUtf8(c.a);
    const QString b = QString::fromUtf8(c.b);
    // A row lists one direction only; the swapped call must give the negated result, and a row
    // expecting 0 must give 0 both ways.
    EXPECT_EQ(ReleaseManifest::compareVersions(a, b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(ReleaseManifest::compareVersions(b, a), -c.expected) << c.b << " vs " << c.a;
}

// Parts compare as numbers, so 1.10 is above 1.9, and a part that is absent counts as 0. A part
// that is no integer also counts as 0: "1.2.3-beta" equals 1.2.0 and is below 1.2.1, and the space
// in " 1.2" turns its first part into 0. A number too large for 64 bits reads as 0, while
// 9223372036854775807 is the largest that still fits.
INSTANTIATE_TEST_SUITE_P(
    Table, CompareVersionsTest,
    ::testing::Values(VersionCase {"1.2", "1.2.0", 0}, VersionCase {"v1.2", "1.2", 0},
                      VersionCase {"V1.2", "1.2", 0}, VersionCase {"vV1.2vV", "1.2", 0},
                      VersionCase {"1..2", "1.2", 0}, VersionCase {".1.2.", "1.2", 0},
                      VersionCase {"1.10", "1.9", 1}, VersionCase {"2", "10", -1},
                      VersionCase {"1.2.3-beta", "1.2.0", 0},
                      VersionCase {"1.2.3-beta", "1.2.1", -1}, VersionCase {" 1.2", "1.2", -1},
                      VersionCase {"1.2 ", "1.2", -1}, VersionCase {"+1.2", "1.2", 0},
                      VersionCase {"-1", "0", -1}, VersionCase {"99999999999999999999", "0", 0},
                      VersionCase {"9223372036854775807", "1", 1}, VersionCase {"", "0.0", 0},
                      VersionCase {"1.2.3", "1.2", 1}));

ReleaseManifest release(const QString& version, qint64 build)
{
    ReleaseManifest manifest;
    manifest.latestVersion = version;
    manifest.build = build;
    return manifest;
}

TEST(ReleaseManifestNewer, VersionFirstThenBuild)
{
    EXPECT_TRUE(release(u"1.2.0"_s, 5).isNewerThan(u"1.2"_s, 4));
    EXPECT_FALSE(release(u"1.2.0"_s, 5).isNewerThan(u"1.2"_s, 5));
    EXPECT_FALSE(release(u"1.1.9"_s, 999).isNewerThan(u"1.2"_s, 1)) << "a lower version never is";
    // The version alone decides here: build 0 against 7 does not hold the release back.
    EXPECT_TRUE(release(u"1.3"_s, 0).isNewerThan(u"1.2"_s, 7));
}

TEST(ReleaseManifestNewer, RunningApplicationFromTheInformationDictionary)
{
    Bundle::setInfoDictionaryForTesting(QJsonObject {});
    EXPECT_TRUE(release(u"0.0.1"_s, 0).isNewerThanCurrentApp()) << "no version reads as 0";
    // With version and build both absent, a release of 0 with build 0 ties with the running
    // application, and a tie is not newer.
    EXPECT_FALSE(release(u"0"_s, 0).isNewerThanCurrentApp());

    // The versions tie, so the build decides. Were "12a" read as 12, build 1 would not be newer.
    Bundle::setInfoDictionaryForTesting(QJsonObject {{u"CFBundleShortVersionString"_s, u"2.0"_s},
                                                     {u"CFBundleVersion"_s, u"12a"_s}});
    EXPECT_TRUE(release(u"2.0"_s, 1).isNewerThanCurrentApp()) << "a build that is no integer is 0";

    // The version is the JSON number 2 here. Were it taken as version 2, release 0.1 would be
    // lower.
    Bundle::setInfoDictionaryForTesting(
        QJsonObject {{u"CFBundleShortVersionString"_s, 2}, {u"CFBundleVersion"_s, u"30"_s}});
    EXPECT_TRUE(release(u"0.1"_s, 0).isNewerThanCurrentApp()) << "a version that is no text is 0";

    Bundle::setInfoDictionaryForTesting(
        QJsonObject {{u"CFBundleShortVersionString"_s, u"2.0"_s}, {u"CFBundleVersion"_s, u"30"_s}});
    EXPECT_FALSE(release(u"2.0"_s, 30).isNewerThanCurrentApp());
    EXPECT_TRUE(release(u"2.0"_s, 31).isNewerThanCurrentApp());
}

// The smallest feed the decoder accepts as it stands; it has no signature, so that key is
// optional.
QJsonObject validFeed()
{
    return QJsonObject {
        {u"latest_version"_s, u"v1.4.0"_s},
        {u"build"_s, 140},
        {u"download_page_url"_s, u"https://velliper.example/download"_s},
        {u"download_url"_s, u"https://velliper.example/files/velliper_1.4.0_amd64.deb"_s},
        {u"file_name"_s, u"velliper_1.4.0_amd64.deb"_s},
        {u"file_size"_s, 2048},
        {u"sha256"_s, QString(64, u'a')},
    };
}

TEST(ReleaseManifestDecode, ReadsEveryFieldAndIgnoresOtherKeys)
{
    QJsonObject feed = validFeed();
    feed.insert(u"channel"_s, u"stable"_s);
    // Upper and lower case hexadecimal digits are both accepted in a digest.
    feed.insert(u"sha256"_s, QString(32, u'A') + QString(32, u'f'));
    // The feed carries the signature as Base64 text; the decoded manifest holds the 64 raw bytes.
    feed.insert(u"signature"_s, QString::fromLatin1(QByteArray(64, '\x07').toBase64()));
    const auto manifest = ReleaseManifest::decode(QJsonDocument(feed).toJson());
    // The leading "v" stays in the stored version; only the comparison ignores it.
    EXPECT_EQ(manifest.latestVersion, u"v1.4.0"_s);
    EXPECT_EQ(manifest.build, 140);
    EXPECT_EQ(manifest.downloadURL.path(), u"/files/velliper_1.4.0_amd64.deb"_s);
    EXPECT_EQ(manifest.fileSize, 2048);
    EXPECT_EQ(manifest.signature, QByteArray(64, '\x07'));
    const ReleaseUpdateInfo info = manifest.updateInfo();
    EXPECT_EQ(info.fileName, manifest.fileName);
    EXPECT_EQ(info.sha256, manifest.sha256);
    EXPECT_EQ(info.downloadPageURL, manifest.downloadPageURL);
}

TEST(ReleaseManifestDecode, ZeroSizeIsAllowed)
{
    QJsonObject feed = validFeed();
    // The decoder lets a size of 0 through; refusing it is left to the download, which needs a
    // positive size.
    feed.insert(u"file_size"_s, 0);
    EXPECT_EQ(ReleaseManifest::decode(QJsonDocument(feed).toJson()).fileSize, 0);
}

struct DecodeCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    const char* key;
    QJsonValue value; // Undefined removes the key
    // In the table, 4865 goes with a key that is missing or null, and 4864 with a value that is
    // present but refused.
    qint64 code;
};

class ManifestStrictnessTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(ManifestStrictnessTest, RefusesTheFeed)
{
    const DecodeCase& c = GetParam();
    QJsonObject feed = validFeed();
    // Null is inserted as a JSON null, which keeps the key in the feed; only Undefined takes it
    // out.
    if (c.value.isUndefined())
        feed.remove(QString::fromUtf8(c.key));
    else
        feed.insert(QString::fromUtf8(c.key), c.value);
    try {
        ReleaseManifest::decode(QJsonDocument(feed).toJson());
        // Reached only if decoding succeeded. An exception of another type is not caught below and
        // fails the test as well.
        FAIL() << "decoded";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.code(), c.code);
    }
}

// The digest rows sit at the edges of the rule: 63 digits are one too few, 63 digits and a "g"
// have the right length but a wrong character, and 64 digits with a space are not trimmed. A
// signature may be absent, but one that is present must be Base64 text.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestStrictnessTest,
    ::testing::Values(DecodeCase {"BuildAsText", "build", u"140"_s, 4864},
                      DecodeCase {"BuildFractional", "build", 1.5, 4864},
                      DecodeCase {"SizeAsText", "file_size", u"2048"_s, 4864},
                      DecodeCase {"VersionNull", "latest_version", QJsonValue::Null, 4865},
                      DecodeCase {"VersionNumber", "latest_version", 1.4, 4864},
                      DecodeCase {"NameMissing", "file_name", QJsonValue::Undefined, 4865},
                      DecodeCase {"DigestMissing", "sha256", QJsonValue::Undefined, 4865},
                      DecodeCase {"DigestEmpty", "sha256", u""_s, 4864},
                      DecodeCase {"DigestShort", "sha256", QString(63, u'a'), 4864},
                      DecodeCase {"DigestNotHex", "sha256", QString(63, u'a') + u'g', 4864},
                      DecodeCase {"DigestWithSpace", "sha256", QString(64, u'a') + u' ', 4864},
                      DecodeCase {"DownloadOverHttp", "download_url",
                                  u"http://velliper.example/files/velliper.deb"_s, 4864},
                      DecodeCase {"DownloadNotAUrl", "download_url", u"::not a url"_s, 4864},
                      DecodeCase {"PageOverHttp", "download_page_url",
                                  u"http://velliper.example/"_s, 4864},
                      DecodeCase {"PageMissing", "download_page_url", QJsonValue::Undefined, 4865},
                      DecodeCase {"SignatureNotBase64", "signature", u"*not base64*"_s, 4864},
                      DecodeCase {"SignatureNumber", "signature", 7, 4864}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseManifestDecode, RefusesWhatIsNotAnObject)
{
    // No body at all, valid JSON of the wrong kind, and an object cut off after its key must all
    // end in the same exception type.
    for (const QByteArray& body : {QByteArray(), QByteArray("[]"), QByteArray("{\"build\":")}) {
        EXPECT_THROW(ReleaseManifest::decode(body), JsonDecodingError) << body.constData();
    }
}

} // namespace
} // namespace velliper
