// The updater's feed check and package download against the https stand-in: the status and
// decoding rules, and each check of the download in its order, with a small signed package.
#include "app/ReleaseUpdateClient.h"

#include "UpdateFixtures.h"
#include "foundation/Json.h"
#include "platform/HttpTransport.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <functional>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

using test::ReleaseFixture;

// Exercises the update client's two network operations, asking the feed for a newer release and
// downloading its package. A ReleaseFixture supplies the service, the signing key, a package, the
// updates folder and a matching client configuration; what it serves has to be in place before the
// client is called. The download tests hand the announcement straight to the client, so it can be
// made to disagree with the served bytes. Failures are compared as text made of error domain and
// code, and refused downloads must also leave the updates folder empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a call threw: "<domain>:<code>".
template<typename Call>
QString thrown(Call&& call)
{
    try {
        call();
    } catch (const Error& error) {
        // The domain is part of the result, so an equal code from another domain does not pass for
        // the expected error.
        return error.domain() + u':' + QString::number(error.code());
    } catch (const std::exception& error) {
        // Another exception gives its own message, which then shows up in the failed comparison.
        return QString::fromUtf8(error.what());
    }
    // A call that returns normally yields a text that matches no expected error, so a missing
    // refusal fails the comparison.
    return u"nothing"_s;
}

// What both the feed check and the download report for a status they do not accept.
const QString kBadServerResponse = u"NSURLErrorDomain:-1011"_s;

// Builds the same "domain:code" text as thrown(), so the two can be compared directly.
QString updateError(ReleaseUpdateError::Case which)
{
    return u"MacReleaseUpdateError:"_s + QString::number(which);
}

TEST(ReleaseUpdateClientFeed, NamesTheNewerReleaseOnlyAndSendsNoServiceHeaders)
{
    ReleaseFixture fixture;
    fixture.serve(fixture.manifest(u"9.9.9"_s), fixture.package);
    ReleaseUpdateClient client(fixture.clientConfiguration());
    const auto update = client.availableUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(*update, fixture.info());

    const auto requests = fixture.service.requests(u"GET"_s, u"api/releases/macos/latest"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests.first().header("Authorization").isEmpty());
    EXPECT_TRUE(requests.first().header("X-Velliper-Install-ID").isEmpty());

    // The configured application runs version 1.0.0, build 1. Setting the build to 1 makes both
    // parts tie, and the client must then return no update.
    QJsonObject sameVersion = fixture.manifest(u"1.0.0"_s);
    sameVersion.insert(u"build"_s, 1);
    fixture.serve(sameVersion, fixture.package);
    EXPECT_FALSE(client.availableUpdate().has_value()) << "same version and build";
    fixture.serve(fixture.manifest(u"0.9"_s), fixture.package);
    EXPECT_FALSE(client.availableUpdate().has_value()) << "a lower version, whatever the build";
}

TEST(ReleaseUpdateClientFeed, KeepsTheBasePathInFront)
{
    // A second service with a path in its base address; the fixture only lends its manifest and
    // client configuration here.
    test::StandInService service(
        test::StandInServiceOptions {.tls = true, .basePath = u"/velliper/"_s});
    ReleaseFixture fixture;
    service.setRoute(u"GET"_s, u"api/releases/macos/latest"_s,
                     {.body = QJsonDocument(fixture.manifest()).toJson()});
    auto configuration = fixture.clientConfiguration();
    configuration.apiBaseURL = service.baseUrl();
    HttpSessionConfiguration session;
    // The request goes to this service over TLS, so the session needs this service's certificate
    // authority to accept it.
    session.additionalCaCertificatesFile = service.caCertificatePath();
    configuration.session = makeHttpSession(session);
    EXPECT_TRUE(ReleaseUpdateClient(configuration).availableUpdate().has_value());
    // The full path is looked up, so a client that dropped the base path and asked from the root
    // would not be counted.
    EXPECT_EQ(service.requests(u"GET"_s, u"/velliper/api/releases/macos/latest"_s).size(), 1);
}

TEST(ReleaseUpdateClientFeed, StatusOutside2xxFailsBeforeDecoding)
{
    ReleaseFixture fixture;
    ReleaseUpdateClient client(fixture.clientConfiguration());
    // None of these bodies is valid JSON, so a client that decoded first would report
    // NSCocoaErrorDomain:4864 instead of the bad response.
    for (const int status : {304, 404, 500}) {
        // A 304 carries no body.
        fixture.service.setRoute(u"GET"_s, u"api/releases/macos/latest"_s,
                                 {.status = status, .body = status == 304 ? "" : "not json"});
        EXPECT_EQ(thrown([&] { client.availableUpdate(); }), kBadServerResponse) << status;
    }
    // 204 passes the status check, so it is the empty body that fails, in the decoder.
    fixture.service.setRoute(u"GET"_s, u"api/releases/macos/latest"_s, {.status = 204});
    EXPECT_EQ(thrown([&] { client.availableUpdate(); }), u"NSCocoaErrorDomain:4864"_s);

    QJsonObject withoutDigest = fixture.manifest();
    withoutDigest.remove(u"sha256"_s);
    fixture.service.setRoute(u"GET"_s, u"api/releases/macos/latest"_s,
                             {.body = QJsonDocument(withoutDigest).toJson()});
    // The decoder's own error reaches the caller unchanged, with the code for a missing key.
    EXPECT_EQ(thrown([&] { client.availableUpdate(); }), u"NSCocoaErrorDomain:4865"_s);
}

TEST(ReleaseUpdateClientFeed, PlainHttpFeedIsNeverAsked)
{
    test::StandInService plain;
    ReleaseFixture fixture;
    // The route would answer with a valid feed, so the call can fail only because of the address.
    plain.setRoute(u"GET"_s, u"api/releases/macos/latest"_s,
                   {.body = QJsonDocument(fixture.manifest()).toJson()});
    auto configuration = fixture.clientConfiguration();
    configuration.apiBaseURL = plain.baseUrl();
    EXPECT_EQ(thrown([&] { ReleaseUpdateClient(configuration).availableUpdate(); }),
              updateError(ReleaseUpdateError::InsecureURL));
    // The scheme is checked before anything is sent: the plain service has seen no request.
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST(ReleaseUpdateClientDownload, VerifiedPackageReplacesAnOlderCopy)
{
    ReleaseFixture fixture;
    fixture.serve(fixture.manifest(), fixture.package);
    ASSERT_TRUE(QDir().mkpath(fixture.updatesDirectory));
    // The older copy has the very name the download will use, so the client has to replace it
    // rather than fail or pick another name.
    QFile older(QDir(fixture.updatesDirectory).filePath(fixture.fileName));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("older package");
    older.close();

    ReleaseUpdateClient client(fixture.clientConfiguration());
    const QString path = client.downloadPackage(fixture.info());
    EXPECT_EQ(path, QDir(fixture.updatesDirectory).filePath(fixture.fileName));
    EXPECT_EQ(readFile(path), fixture.package);
    // Hidden files are listed too, so a partial download left under a dot name would show up
    // beside the package.
    EXPECT_EQ(QDir(fixture.updatesDirectory).entryList(QDir::Files | QDir::Hidden),
              QStringList {fixture.fileName});
}

TEST(ReleaseUpdateClientDownload, DefaultFolderIsUnderTheCaches)
{
    ReleaseFixture fixture;
    auto configuration = fixture.clientConfiguration();
    // An empty folder in the configuration makes the client choose its own.
    configuration.updatesDirectory.clear();
    const QString folder = ReleaseUpdateClient(configuration).updatesDirectory();
    EXPECT_TRUE(folder.endsWith(u"/桥岚输入法/Updates"_s)) << folder.toStdString();
    // The default must follow the test's home, which keeps the test out of the user's real cache.
    EXPECT_TRUE(folder.startsWith(test::currentHome())) << folder.toStdString();
    // The folder has to exist by the time its path is returned; nothing in this test creates it.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

struct DownloadCase
{
    const char* name;
    // Alters the announcement, the served body or the client configuration in place, before the
    // client is made.
    std::function<void(ReleaseFixture&, ReleaseUpdateInfo&, QByteArray& body,
                       ReleaseUpdateClient::Configuration&)>
        change;
    std::function<QString()> expected;
    bool downloads = true; // whether the package was requested
};

class DownloadCheckOrderTest : public ::testing::TestWithParam<DownloadCase>
{
};

TEST_P(DownloadCheckOrderTest, RefusesAndKeepsNothing)
{
    const DownloadCase& c = GetParam();
    ReleaseFixture fixture;
    ReleaseUpdateInfo info = fixture.info();
    QByteArray body = fixture.package;
    auto configuration = fixture.clientConfiguration();
    // This must come before serve(), which publishes the body as changed. The announcement was
    // taken from the untouched package, so a changed body no longer agrees with its size or
    // digest.
    c.change(fixture, info, body, configuration);
    fixture.serve(fixture.manifest(), body);

    ReleaseUpdateClient client(configuration);
    EXPECT_EQ(thrown([&] { client.downloadPackage(info); }), c.expected());
    // Counts every request to the service: the one for the package, or none when the announcement
    // is refused up front. The feed is not asked again by a download.
    EXPECT_EQ(fixture.service.requests().size(), c.downloads ? 1 : 0);
    EXPECT_TRUE(QDir(fixture.updatesDirectory).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "a refused package is never kept";
}

// Rows that break several rules at once fix the order of the checks. The scheme and the announced
// size are judged before any request; after the answer the status comes before the name, an empty
// body is reported as empty rather than as a wrong size, and the size comes before the digest. The
// signature rows leave size and digest correct, so only the signature can refuse them.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadCheckOrderTest,
    ::testing::Values(
        DownloadCase {
            "PlainHttp",
            [](auto&, auto& info, auto&, auto&) { info.downloadURL.setScheme(u"http"_s); },
            [] { return updateError(ReleaseUpdateError::InsecureURL); }, false},
        // The status is checked before the name, however bad the name is.
        DownloadCase {"NotFoundBeforeName",
                      [](auto& fixture, auto& info, auto&, auto&) {
                          // No route is set for this name, so the service does not answer with a
                          // package.
                          info.downloadURL = QUrl(fixture.service.baseUrl().toString()
                                                  + u"downloads/missing.deb"_s);
                          info.fileName = u"../x.PKG"_s;
                      },
                      [] { return kBadServerResponse; }},
        DownloadCase {
            "UpperCaseEnding",
            [](auto&, auto& info, auto&, auto&) { info.fileName = u"velliper_9.9.9_amd64.DEB"_s; },
            [] { return updateError(ReleaseUpdateError::InvalidPackageName); }},
        DownloadCase {"OtherPackageKind",
                      [](auto&, auto& info, auto&, auto&) { info.fileName = u"velliper.pkg"_s; },
                      [] { return updateError(ReleaseUpdateError::InvalidPackageName); }},
        DownloadCase {"FolderPart",
                      [](auto&, auto& info, auto&, auto&) { info.fileName = u"../velliper.deb"_s; },
                      [] { return updateError(ReleaseUpdateError::InvalidPackageName); }},
        DownloadCase {"HiddenName",
                      [](auto&, auto& info, auto&, auto&) { info.fileName = u".deb"_s; },
                      [] { return updateError(ReleaseUpdateError::InvalidPackageName); }},
        // Without a size the transfer could not be bounded: nothing is asked for.
        DownloadCase {"NoAnnouncedSize", [](auto&, auto& info, auto&, auto&) { info.fileSize = 0; },
                      [] { return updateError(ReleaseUpdateError::FileSizeMismatch); }, false},
        DownloadCase {"NegativeAnnouncedSize",
                      [](auto&, auto& info, auto&, auto&) { info.fileSize = -1; },
                      [] { return updateError(ReleaseUpdateError::FileSizeMismatch); }, false},
        DownloadCase {"EmptyBody", [](auto&, auto&, auto& body, auto&) { body.clear(); },
                      [] { return updateError(ReleaseUpdateError::EmptyPackage); }},
        DownloadCase {"SizeOneByteOff", [](auto&, auto& info, auto&, auto&) { info.fileSize += 1; },
                      [] { return updateError(ReleaseUpdateError::FileSizeMismatch); }},
        DownloadCase {"WrongSizeBeforeDigest",
                      [](auto&, auto& info, auto& body, auto&) {
                          // One byte more than announced, while the announced size stays that of
                          // the original package.
                          body.append('x');
                          // The digest is wrong as well; the size error has to be the one
                          // reported.
                          info.sha256 = QString(64, u'0');
                      },
                      [] { return updateError(ReleaseUpdateError::FileSizeMismatch); }},
        DownloadCase {"DigestMismatch",
                      [](auto&, auto&, auto& body, auto&) {
                          body[0] = 'X'; // the same size: the digest decides
                      },
                      [] { return updateError(ReleaseUpdateError::Sha256Mismatch); }},
        DownloadCase {"DigestWithTrailingSpace",
                      [](auto&, auto& info, auto&, auto&) { info.sha256 += u' '; },
                      [] { return updateError(ReleaseUpdateError::Sha256Mismatch); }},
        DownloadCase {"SignatureOfAnotherPackage",
                      [](auto& fixture, auto& info, auto&, auto&) {
                          // Signed with the right key but over other bytes, so size and digest
                          // still match and only the signature check can notice.
                          info.signature = fixture.key.signPackage("another package");
                      },
                      [] { return updateError(ReleaseUpdateError::SignatureInvalid); }},
        DownloadCase {"SignatureByAnotherKey",
                      [](auto& fixture, auto& info, auto&, auto&) {
                          // A fresh key signs the right package. The signature is well formed, but
                          // the public key in the configuration does not verify it.
                          info.signature = test::SigningKey().signPackage(fixture.package);
                      },
                      [] { return updateError(ReleaseUpdateError::SignatureInvalid); }},
        DownloadCase {"SignatureMissing",
                      [](auto&, auto& info, auto&, auto&) { info.signature.clear(); },
                      [] { return updateError(ReleaseUpdateError::SignatureInvalid); }},
        DownloadCase {"NoKeyInTheApplication",
                      [](auto&, auto&, auto&, auto& configuration) {
                          // Without a public key the client must refuse the package rather than
                          // skip the signature check.
                          configuration.signingPublicKey.clear();
                      },
                      [] { return updateError(ReleaseUpdateError::SignatureInvalid); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The server sends more than announced and drops the connection half-way through: a client that
// stops at the announced size refuses the size; one that read on would only see the drop.
TEST(ReleaseUpdateClientDownload, TransferStopsAsSoonAsItPassesTheAnnouncedSize)
{
    ReleaseFixture fixture;
    fixture.serve(fixture.manifest(), fixture.package);
    // Set after serve() so that it replaces the normal package route. The body is nine times the
    // announced size, so half of it is about four and a half times that size: the limit is passed
    // well before the connection drops.
    fixture.service.setRoute(u"GET"_s, u"downloads/"_s + fixture.fileName,
                             {.body = fixture.package + QByteArray(8 * fixture.package.size(), 'x'),
                              .failure = test::ScriptedResponse::Failure::CloseMidBody});
    ReleaseUpdateClient client(fixture.clientConfiguration());
    EXPECT_EQ(thrown([&] { client.downloadPackage(fixture.info()); }),
              updateError(ReleaseUpdateError::FileSizeMismatch));
    EXPECT_TRUE(QDir(fixture.updatesDirectory).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// One package and the release it is offered as. The package version joins version and build with a
// hyphen, so "9.9.9-42" is version 9.9.9, build 42.
struct IdentityCase
{
    const char* name;
    const char* packageName;
    const char* packageVersion;
    const char* feedVersion; // the release the feed announces, build 42
    bool installs;
};

class PackageIdentityTest : public ::testing::TestWithParam<IdentityCase>
{
};

// Every package here is signed by the release key and matches the feed's size and digest: only
// its own control fields tell an old package offered as new from the release.
TEST_P(PackageIdentityTest, OnlyTheAnnouncedNewerReleaseIsKept)
{
    const IdentityCase& c = GetParam();
    ReleaseFixture fixture;
    const QByteArray package = ReleaseFixture::buildPackage(QString::fromLatin1(c.packageName),
                                                            QString::fromLatin1(c.packageVersion));
    // Size, digest and signature are computed for this very package, so the earlier checks pass
    // and the identity check is reached.
    ReleaseUpdateInfo info = fixture.infoFor(package);
    // Only the announced version varies between rows; the package must agree with it, not with the
    // manifest served below.
    info.latestVersion = QString::fromLatin1(c.feedVersion);
    fixture.serve(fixture.manifest(), package);

    ReleaseUpdateClient client(fixture.clientConfiguration()); // running 1.0.0, build 1
    if (c.installs) {
        const QString path = client.downloadPackage(info);
        EXPECT_EQ(readFile(path), package);
        return;
    }
    // A wrong name, version or build and a release that is not newer all end in the same error.
    EXPECT_EQ(thrown([&] { client.downloadPackage(info); }),
              updateError(ReleaseUpdateError::PackageMismatch));
    EXPECT_TRUE(QDir(fixture.updatesDirectory).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The "v" in the feed's version does not count, so "v9.9.9" still matches 9.9.9-42, whereas
// 9.9.9-41 is refused for its build alone. In the last row package and feed agree on 0.9, build
// 42, and the refusal comes from the running version 1.0.0 being higher.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageIdentityTest,
    ::testing::Values(
        IdentityCase {"TheRelease", "velliper", "9.9.9-42", "9.9.9", true},
        IdentityCase {"TheReleaseWithAV", "velliper", "9.9.9-42", "v9.9.9", true},
        IdentityCase {"OlderPackageOfferedAsNew", "velliper", "0.9-1", "9.9.9", false},
        IdentityCase {"TheRunningVersionOfferedAsNew", "velliper", "1.0.0-1", "9.9.9", false},
        IdentityCase {"AnotherBuild", "velliper", "9.9.9-41", "9.9.9", false},
        IdentityCase {"AnotherPackage", "velliper-tools", "9.9.9-42", "9.9.9", false},
        // The feed itself names an old release: the package is what it says, but not newer.
        IdentityCase {"AnOldReleaseAnnounced", "velliper", "0.9-42", "0.9", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseUpdateClientDownload, ASignedFileThatIsNoPackageIsRefused)
{
    ReleaseFixture fixture;
    // It opens with the signature line of an ar archive, the container of a .deb, but no valid
    // member follows. Being signed and announced correctly, it fails only when the package itself
    // is read.
    const QByteArray notAPackage("!<arch>\nnot really a package");
    fixture.serve(fixture.manifest(), notAPackage);
    EXPECT_EQ(thrown([&] {
                  ReleaseUpdateClient(fixture.clientConfiguration())
                      .downloadPackage(fixture.infoFor(notAPackage));
              }),
              updateError(ReleaseUpdateError::PackageMismatch));
}

TEST(ReleaseUpdateClientDownload, UpperCaseDigestMatches)
{
    ReleaseFixture fixture;
    fixture.serve(fixture.manifest(), fixture.package);
    ReleaseUpdateInfo info = fixture.info();
    // The feed decoder accepts upper case digits, so the comparison with the computed digest must
    // ignore case. It does not trim, as the row with a trailing space shows.
    info.sha256 = info.sha256.toUpper();
    EXPECT_NO_THROW(ReleaseUpdateClient(fixture.clientConfiguration()).downloadPackage(info));
}

TEST(ReleaseUpdateClientDigest, ReadsLargeFilesInChunks)
{
    const QString path = QDir(test::currentHome()).filePath(u"big.bin"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray contents;
    // 3145745 bytes in all, 17 more than 3 MiB, so reading in chunks of a power of two ends with a
    // short one that must be hashed at its real length.
    for (int i = 0; i < (3 << 20) + 17; ++i)
        contents.append(char(i * 31));
    file.write(contents);
    // Closing writes out what is still buffered; the digest is read back through the path and
    // would otherwise miss the end.
    file.close();
    // The expected text is lower case hexadecimal, so sha256Hex() has to return lower case too.
    EXPECT_EQ(ReleaseUpdateClient::sha256Hex(path),
              QString::fromLatin1(
                  QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex()));
    // A file that cannot be opened must throw, not yield the digest of empty contents.
    EXPECT_THROW(ReleaseUpdateClient::sha256Hex(path + u".missing"_s), Error);
}

} // namespace
} // namespace velliper
