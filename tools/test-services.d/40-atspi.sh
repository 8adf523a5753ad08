# Sourced by tools/test-session: the accessibility bus (at-spi-bus-launcher with its own bus
# daemon) and the registry, both started by D-Bus activation, with accessibility enabled before any
# test application starts (Qt reads the switch once, at start-up). Applications and our backend
# find the bus through the session bus (org.a11y.Bus.GetAddress) or the X root window.
if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && [[ -x /usr/libexec/at-spi-bus-launcher ]]; then
  # Setting the switch activates the launcher, which then starts the accessibility bus.
  for _ in $(seq 1 50); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
      variant:boolean:true >/dev/null 2>&1 && break
    sleep 0.1
  done
  atspi_launcher_pid="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus \
    2>/dev/null | awk '/uint32/ {print $2}')"
  if [[ -n "$atspi_launcher_pid" ]]; then
    cleanup+=("kill $atspi_launcher_pid")
  fi
  # Ready when the registry answers on the accessibility bus (it is activated by the first call).
  atspi_address=""
  for _ in $(seq 1 100); do
    atspi_address="$(dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.a11y.Bus.GetAddress 2>/dev/null | awk -F'"' '/string/ {print $2}')"
    if [[ -n "$atspi_address" ]] \
      && dbus-send --bus="$atspi_address" --print-reply --dest=org.a11y.atspi.Registry \
        /org/a11y/atspi/accessible/root org.freedesktop.DBus.Properties.Get \
        string:org.a11y.atspi.Accessible string:ChildCount >/dev/null 2>&1; then
      break
    fi
    sleep 0.05
  done
fi
