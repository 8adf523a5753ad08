#pragma once

namespace velliper {

// The composition root: installs the process-wide services the application runs on (the
// accessibility backend, the escaped-error recorder) and performs the data chores that precede
// every window. Main thread, once, after the QApplication exists; nothing throws.
namespace AppServices {

void install();

// Registers the defaults of the registration domain, copies the legacy dictionary store (each
// legacy entry at most once, across launches) and rewrites the input method's snapshots.
void runLaunchChores();

// Rewrites the input method's memory snapshot from every memory, disabled ones included.
void rewriteMemorySnapshot();

// The detached warm-up of the launch: credentials read once, the network path monitor and the
// launch route probe. Blocking; run off the main thread.
void warmUp();

// Opens the input-method settings after the companion input method was installed.
void openKeyboardSettings();

} // namespace AppServices

} // namespace velliper
