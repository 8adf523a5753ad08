/*
 * Turns the release feed's JSON into a checked record and decides whether that release is newer
 * than the running application. decode() throws at the first field that fails, so a caller never
 * sees a half-filled manifest. The comparison then works on version text split into integers, with
 * the build number breaking a tie. Nothing is shared between calls except constant regular
 * expressions.
 */
#include "app/ReleaseManifest.h"

#include "foundation/Json.h"
#include "platform/Bundle.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

QUrl requireHttpsURL(const QJsonObject& object, const QString& key)
{
    const QUrl url(json::requireString(object, key), QUrl::StrictMode);
    // The package and its page must come from an authenticated host.
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, key);
    return url;
}

} // namespace

QString ReleaseManifest::withoutV(const QString& version)
{
    qsizetype begin = 0;
    qsizetype end = version.size();
    const auto isV = [](QChar c) { return c == u'v' || c == u'V'; };
    // The second loop stops at begin, so text made of v's alone gives an empty string. "vV1.2v"
    // gives "1.2".
    while (begin < end && isV(version.at(begin)))
        ++begin;
    while (end > begin && isV(version.at(end - 1)))
        --end;
    return version.mid(begin, end - begin);
}

ReleaseManifest ReleaseManifest::decode(const QByteArray& body)
{
    const QJsonObject object = json::parseObject(body);
    ReleaseManifest manifest;
    manifest.latestVersion = json::requireString(object, u"latest_version"_s);
    manifest.build = json::requireInt64(object, u"build"_s);
    manifest.downloadPageURL = requireHttpsURL(object, u"download_page_url"_s);
    manifest.downloadURL = requireHttpsURL(object, u"download_url"_s);
    manifest.fileName = json::requireString(object, u"file_name"_s);
    // Just the type is checked here, not the range: zero or a negative size decodes, and
    // ReleaseUpdateClient::downloadPackage() refuses it.
    manifest.fileSize = json::requireInt64(object, u"file_size"_s);
    manifest.sha256 = json::requireString(object, u"sha256"_s);
    // Without a digest nothing ties the package to the feed.
    static const QRegularExpression hex(u"\\A[0-9A-Fa-f]{64}\\z"_s);
    if (!hex.match(manifest.sha256).hasMatch())
        throw JsonDecodingError(JsonDecodingError::DataCorrupted, u"sha256"_s);
    // A missing signature is no decoding error and leaves the field empty. The length is not
    // checked here either; verifyEd25519() accepts 64 bytes and nothing else.
    if (const auto signature = json::optionalString(object, u"signature"_s)) {
        auto decoded = QByteArray::fromBase64Encoding(signature->toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw JsonDecodingError(JsonDecodingError::DataCorrupted, u"signature"_s);
        manifest.signature = *decoded;
    }
    return manifest;
}

std::optional<qint64> ReleaseManifest::parseInteger(const QString& text)
{
    // The pattern is needed besides toLongLong(), which would ignore spaces around the number. \z
    // is used because $ would also match before a final line break.
    static const QRegularExpression rule(u"\\A[+-]?[0-9]+\\z"_s);
    if (!rule.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Digits can still be out of range: "9223372036854775808" matches the pattern but does not fit
    // in 64 bits.
    if (!ok)
        return std::nullopt;
    return value;
}

int ReleaseManifest::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = withoutV(a).split(u'.', Qt::SkipEmptyParts);
    const QStringList right = withoutV(b).split(u'.', Qt::SkipEmptyParts);
    const qsizetype count = std::max(left.size(), right.size());
    // The first differing piece decides: "v1.10" against "1.9.3" gives 1, since 10 > 9. "1.2" and
    // "1.2.0" are equal, and so are "1.2b" and "1.0", because "2b" counts as 0.
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 l = i < left.size() ? parseInteger(left.at(i)).value_or(0) : 0;
        const qint64 r = i < right.size() ? parseInteger(right.at(i)).value_or(0) : 0;
        if (l != r)
            return l > r ? 1 : -1;
    }
    return 0;
}

bool ReleaseManifest::isNewerThan(const QString& currentVersion, qint64 currentBuild) const
{
    const int order = compareVersions(latestVersion, currentVersion);
    // With equal versions, build 42 is newer than a running build 41, while 42 against 42 is not.
    return order == 1 || (order == 0 && currentBuild < build);
}

ReleaseManifest::Release ReleaseManifest::runningRelease()
{
    const QJsonObject& info = Bundle::infoDictionary();
    const QJsonValue version = info.value(u"CFBundleShortVersionString"_s);
    const QJsonValue build = info.value(u"CFBundleVersion"_s);
    return {version.isString() ? version.toString() : u"0"_s,
            build.isString() ? parseInteger(build.toString()).value_or(0) : 0};
}

bool ReleaseManifest::isNewerThanCurrentApp() const
{
    const Release running = runningRelease();
    return isNewerThan(running.version, running.build);
}

ReleaseUpdateInfo ReleaseManifest::updateInfo() const
{
    return *this;
}

} // namespace velliper
