#pragma once

#include "speech/ASRClient.h"

#include <QString>

// Shared by the files of ASRClient (the facade, the audio input's life, the buffers).
namespace velliper {

// The sample rate every capture is converted to, as diagnostics write it.
inline const QString kCaptureSampleRateText = QStringLiteral("16000.0");

template<typename F>
auto ASRClient::onCaptureThread(F&& work) -> std::invoke_result_t<F>
{
    return m_executor->sync(std::forward<F>(work));
}

} // namespace velliper
