#pragma once

namespace velliper {

// The composition root: installs the process-wide services the application runs on (the
// accessibility backend, the escaped-error recorder, the sync pass behind the dictionary's and the
// records' sync requests) and performs the data chores of the launch.
// Main thread, after the QApplication exists; nothing throws.
namespace AppServices {

void install();

// Registers the defaults of the registration domain, copies the legacy dictionary store (each
// legacy entry at most once, across launches), then asks for both of the input method's
// snapshots, which are rewritten on the background pool.
void runLaunchChores();

// Ask for a rewrite of the input method's dictionary snapshot (custom phrases) or memory snapshot
// (every memory), disabled ones included, from the store as it is when the rewrite runs; the
// rewrites run one at a time on the background pool (InputMethodSnapshotWriter).
void rewriteDictionarySnapshot();
void rewriteMemorySnapshot();

// The detached warm-up of the launch: credentials read once, the network path monitor and the
// launch route probe. Blocking; run off the main thread.
void warmUp();

// Opens the input-method settings after the companion input method was installed.
void openKeyboardSettings();

} // namespace AppServices

} // namespace velliper
