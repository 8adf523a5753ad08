#pragma once

#include "speech/MacASRClient.h"

#include <QString>

// Shared by the files of MacASRClient (the facade, the audio input's life, the buffers).
namespace velliper {

// The sample rate every capture is converted to, as diagnostics write it.
inline const QString kCaptureSampleRateText = QStringLiteral("16000.0");

template<typename F>
auto MacASRClient::onCaptureThread(F&& work) -> std::invoke_result_t<F>
{
    return m_executor->sync(std::forward<F>(work));
}

} // namespace velliper
