#pragma once

namespace velliper {

// The words a dictation's records carry: the source of its history row and voice asset and of its
// diagnostic recording, and the platform of that recording. The history and diagnostic files, the
// service and earlier versions know them in this spelling only: keep it.
inline constexpr char16_t kStoredDictationSource[] = u"mac_voice";
inline constexpr char16_t kStoredDiagnosticPlatform[] = u"mac";

} // namespace velliper
