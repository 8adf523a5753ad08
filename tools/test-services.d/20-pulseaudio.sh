# Sourced by tools/test-session: a private PulseAudio daemon (tools/test-sound-server) with a null
# sink whose monitor, remapped into an ordinary source, is the default input.
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  pulse_dir="$runtime/pulse"
  "$here/test-sound-server" "$pulse_dir" >/dev/null 2>&1 &
  pulse_pid=$!
  # A stopped daemon (a test playing a hung sound server) must not outlive the session.
  cleanup+=("kill -CONT $pulse_pid 2>/dev/null; kill $pulse_pid; wait $pulse_pid 2>/dev/null")
  # Tests that play a sound server which never answers stop and continue it.
  export VELLIPER_TEST_PULSE_PID="$pulse_pid"
  export PULSE_SERVER="unix:$pulse_dir/native"
  # Tests that need a sound server of their own (restarted, other inputs) start one like it.
  export VELLIPER_TEST_SOUND_SERVER="$here/test-sound-server"
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
fi
