#pragma once

#include "core/RawValueEnum.h"

namespace velliper {

// Which shortcut started a recording: the dictation key ("fn") or the second recording shortcut
// ("fnSecondary"). The raw values travel into telemetry.
enum class RecordingStartShortcut {
    Fn,
    FnSecondary,
};

template<>
struct RawValueTable<RecordingStartShortcut>
{
    static constexpr std::array entries {
        RawValueEntry<RecordingStartShortcut> {RecordingStartShortcut::Fn, u"fn"},
        RawValueEntry<RecordingStartShortcut> {RecordingStartShortcut::FnSecondary, u"fnSecondary"},
    };
};

} // namespace velliper
