#pragma once

#include "foundation/Duration.h"

#include <functional>

namespace velliper {

// Releases sound objects whose destruction waits for a thread that talks to the sound server (a
// ASRClient, the serial queue that drives it). The GUI thread hands
// them over here and never waits: a capture start that the server does not answer holds that
// thread, and so its teardown, for as long as the server takes. Each release runs on a thread of
// its own, so one that never ends is abandoned with what it holds and holds back nothing else.
//
// Any thread may call. An error that escapes a release is logged and dropped.
void releaseAudio(std::function<void()> release);

// True once every release handed over has ended; false when `timeout` passed first. At exit, the
// program leaves without destroying what a release still uses.
bool waitForAudioReleases(Seconds timeout);

} // namespace velliper
