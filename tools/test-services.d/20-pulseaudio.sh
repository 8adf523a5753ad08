# Sourced by tools/test-session: a private PulseAudio daemon with a null sink whose monitor,
# remapped into an ordinary source (Qt lists no monitor sources), is the default input.
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  pulse_dir="$runtime/pulse"
  mkdir -p "$pulse_dir"
  chmod 700 "$pulse_dir"
  cat >"$pulse_dir/default.pa" <<PA
load-module module-null-sink sink_name=velliper_null rate=48000 channels=2 format=float32le sink_properties=device.description=VelliperNullSink
load-module module-remap-source master=velliper_null.monitor source_name=velliper_mic source_properties=device.description=VelliperTestMicrophone
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
set-default-sink velliper_null
set-default-source velliper_mic
PA
  # As root without a session: no D-Bus, no autospawn, no user config; -n skips the system
  # default.pa and -F loads ours.
  HOME="$pulse_dir" XDG_CONFIG_HOME="$pulse_dir" pulseaudio -n -F "$pulse_dir/default.pa" \
    --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=false \
    --log-target=file:"$pulse_dir/daemon.log" --disable-shm=true >/dev/null 2>&1 &
  pulse_pid=$!
  # A stopped daemon (a test playing a hung sound server) must not outlive the session.
  cleanup+=("kill -CONT $pulse_pid 2>/dev/null; kill $pulse_pid; wait $pulse_pid 2>/dev/null")
  # Tests that play a sound server which never answers stop and continue it.
  export VELLIPER_TEST_PULSE_PID="$pulse_pid"
  export PULSE_SERVER="unix:$pulse_dir/native"
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
fi
