# Sourced by tools/test-session: Fcitx 5 on the test session's X server and bus, for the
# input-method registration tests. Its data and config folders are the session's own; the tests
# that register with it point their XDG_DATA_HOME at VELLIPER_TEST_FCITX5_DATA_HOME, where it
# reads user addons and input methods.
if command -v fcitx5 >/dev/null && [[ -n "${DISPLAY:-}" ]] \
  && [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  fcitx5_dir="$runtime/fcitx5"
  mkdir -p "$fcitx5_dir/data" "$fcitx5_dir/config"
  HOME="$fcitx5_dir" XDG_DATA_HOME="$fcitx5_dir/data" XDG_CONFIG_HOME="$fcitx5_dir/config" \
    fcitx5 --disable=wayland,waylandim --keep >"$fcitx5_dir/fcitx5.log" 2>&1 &
  fcitx5_pid=$!
  fcitx5_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.fcitx.Fcitx5 2>/dev/null | grep -q "boolean true"
  }
  # A test may restart it (a new process): ask whichever copy owns the name to exit, and never
  # through a call that would activate a fresh one.
  cleanup+=("fcitx5_owned && dbus-send --session --dest=org.fcitx.Fcitx5 /controller org.fcitx.Fcitx.Controller1.Exit; kill $fcitx5_pid; wait $fcitx5_pid 2>/dev/null")
  # Ready when the controller answers (bounded).
  for _ in $(seq 1 200); do
    if fcitx5_owned && dbus-send --session --print-reply --dest=org.fcitx.Fcitx5 /controller \
      org.fcitx.Fcitx.Controller1.State >/dev/null 2>&1; then
      export VELLIPER_TEST_FCITX5_DATA_HOME="$fcitx5_dir/data"
      break
    fi
    sleep 0.05
  done
fi
