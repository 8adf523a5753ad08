#pragma once

namespace velliper::AutoHotwordKeys {

// App-group settings of hotword learning (data values holding compact JSON).
inline constexpr char16_t kCandidates[] = u"ios.bridge.autoHotword.candidates";
inline constexpr char16_t kTriggers[] = u"ios.bridge.autoHotword.triggers";
// Written by an earlier release; only removed.
inline constexpr char16_t kLegacyMappings[] = u"ios.bridge.autoHotword.mappings";

} // namespace velliper::AutoHotwordKeys
