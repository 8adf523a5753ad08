#pragma once

#include "core/RawValueEnum.h"

namespace velliper {

// The four output modes of a dictation. The raw values travel on the wire, into settings,
// telemetry and stored records; the order is that of allCases.
enum class VoiceOutputMode {
    OralTranscript,
    WrittenCleanup,
    Translation,
    AIWriting,
};

template<>
struct RawValueTable<VoiceOutputMode>
{
    static constexpr std::array entries {
        RawValueEntry<VoiceOutputMode> {VoiceOutputMode::OralTranscript, u"oralTranscript"},
        RawValueEntry<VoiceOutputMode> {VoiceOutputMode::WrittenCleanup, u"writtenCleanup"},
        RawValueEntry<VoiceOutputMode> {VoiceOutputMode::Translation, u"translation"},
        RawValueEntry<VoiceOutputMode> {VoiceOutputMode::AIWriting, u"aiWriting"},
    };
};

} // namespace velliper
