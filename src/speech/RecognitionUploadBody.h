#pragma once

#include "foundation/Duration.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velliper {

// A 44-byte little-endian WAV header followed by the PCM. Lengths that do not fit the header's
// 32-bit fields are refused (nothing).
std::optional<QByteArray> wrapPCMasWAV(const QByteArray& pcm, quint32 sampleRate = 16000,
                                       quint16 channels = 1, quint16 bitsPerSample = 16);

// One multipart/form-data part named "audio" holding the file.
QByteArray makeMultipart(const QByteArray& data, const QString& boundary,
                         const QString& filename = QStringLiteral("audio.wav"),
                         const QString& mimeType = QStringLiteral("audio/wav"));

// "Boundary-" and a new random UUID in upper case.
QString makeMultipartBoundary();

// The trimmed "detail" of an error body; nothing when the body does not decode or has none.
std::optional<QString> errorDetail(const QByteArray& body);

// The upload's request time-out: 90 s, or 2 x seconds + 30 s when that is larger.
Seconds recognitionUploadTimeout(double audioSeconds);

} // namespace velliper
