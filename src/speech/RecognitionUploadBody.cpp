/*
 * Builds the bytes of a recognition upload and reads the reason out of a refused one. The PCM
 * first gets a WAV header, and that result becomes the single part of a multipart body. The
 * helpers keep no state, so they can be called from different threads.
 */
#include "speech/RecognitionUploadBody.h"

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

void appendLE32(QByteArray& out, quint32 value)
{
    char bytes[4];
    // WAV fields are little-endian whatever the host's byte order.
    qToLittleEndian<quint32>(value, bytes);
    out.append(bytes, 4);
}

void appendLE16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian<quint16>(value, bytes);
    out.append(bytes, 2);
}

} // namespace

std::optional<QByteArray> wrapPCMasWAV(const QByteArray& pcm, quint32 sampleRate, quint16 channels,
                                       quint16 bitsPerSample)
{
    // The RIFF size field has 32 bits and counts the data plus 36 bytes, the 44-byte header
    // without its first 8. The largest PCM that fits is therefore 4294967259 bytes.
    if (quint64(pcm.size()) + 36 > std::numeric_limits<quint32>::max())
        return std::nullopt;
    // Bytes per sample frame: 1 channel of 16 bits gives 2, which at 16000 Hz makes a byte rate of
    // 32000.
    const quint16 blockAlign = quint16(channels * bitsPerSample / 8);
    const quint32 byteRate = sampleRate * blockAlign;
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    appendLE32(out, quint32(pcm.size()) + 36);
    out.append("WAVEfmt ", 8);
    appendLE32(out, 16);
    appendLE16(out, 1);
    appendLE16(out, channels);
    appendLE32(out, sampleRate);
    appendLE32(out, byteRate);
    appendLE16(out, blockAlign);
    appendLE16(out, bitsPerSample);
    out.append("data", 4);
    appendLE32(out, quint32(pcm.size()));
    out.append(pcm);
    return out;
}

QByteArray makeMultipart(const QByteArray& data, const QString& boundary, const QString& filename,
                         const QString& mimeType)
{
    QByteArray body;
    body.reserve(data.size() + 256);
    body.append("--").append(boundary.toUtf8()).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"audio\"; filename=\"")
        .append(filename.toUtf8())
        .append("\"\r\n");
    body.append("Content-Type: ").append(mimeType.toUtf8()).append("\r\n\r\n");
    body.append(data);
    // The line break before the closing boundary belongs to the delimiter, not to the audio.
    body.append("\r\n--").append(boundary.toUtf8()).append("--\r\n");
    return body;
}

QString makeMultipartBoundary()
{
    return u"Boundary-"_s + newUuidString(UuidCase::Upper);
}

std::optional<QString> errorDetail(const QByteArray& body)
{
    QJsonValue detail;
    // An error body need not be JSON, so a decoding error just means no detail, as does a missing
    // or non-string field; recognize() then uses its own text.
    try {
        detail = json::parseObject(body).value(u"detail"_s);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
    if (!detail.isString())
        return std::nullopt;
    return trimmedNonEmpty(detail.toString());
}

Seconds recognitionUploadTimeout(double audioSeconds)
{
    // Up to 30 seconds of audio the floor of 90 holds (2 * 30 + 30 = 90); 60 seconds give 150.
    return Seconds(std::max(90.0, 2 * audioSeconds + 30));
}

} // namespace velliper
