#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace velliper {

// A known newer release, copied from the feed record.
struct ReleaseUpdateInfo
{
    QString latestVersion;
    qint64 build = 0;
    QUrl downloadPageURL;
    QUrl downloadURL;
    QString fileName;
    qint64 fileSize = 0;
    QString sha256;
    // Ed25519 signature of the package's SHA-256 digest (32 raw bytes); empty when the feed
    // carries none.
    QByteArray signature;

    bool operator==(const ReleaseUpdateInfo&) const = default;
};

// The release feed record. Decoding is strict: the seven keys "latest_version", "build",
// "download_page_url", "download_url", "file_name", "file_size" and "sha256" are required with
// their JSON types (no nulls); both URLs must be https with a host; "sha256" must be 64
// hexadecimal digits; "signature", when present, must be base64 text. Other keys are ignored.
// The fields are the update information's, one for one. Pure values; any thread.
struct ReleaseManifest : ReleaseUpdateInfo
{
    // Throws JsonDecodingError (4864 wrong type or value, 4865 missing).
    static ReleaseManifest decode(const QByteArray& body);

    // 1 when `a` is the higher version, -1 when lower, 0 when equal: v/V trimmed from both ends,
    // pieces between full stops (empty ones dropped) compared as 64-bit integers, a piece that is
    // not a plain signed integer counting 0, missing pieces 0.
    static int compareVersions(const QString& a, const QString& b);
    // The version with every v and V at either end trimmed.
    static QString withoutV(const QString& version);
    // The plain decimal rule of a version piece: nothing when it is not one.
    static std::optional<qint64> parseInteger(const QString& text);

    // Newer: a higher version, or the same version with a higher build.
    bool isNewerThan(const QString& currentVersion, qint64 currentBuild) const;
    struct Release
    {
        QString version;
        qint64 build = 0;
    };
    // The running application's "CFBundleShortVersionString" ("0" when not text) and
    // "CFBundleVersion" (0 when not text or not an integer).
    static Release runningRelease();
    // Against runningRelease().
    bool isNewerThanCurrentApp() const;

    ReleaseUpdateInfo updateInfo() const;
};

} // namespace velliper
