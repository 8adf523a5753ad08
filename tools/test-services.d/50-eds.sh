# Sourced by tools/test-session: the desktop address book (Evolution Data Server). Its registry and
# address-book factory start by D-Bus activation with data, configuration and cache folders of
# this session only, so contacts never leak between sessions or into the user's own books.
if [[ -x /usr/libexec/evolution-source-registry && -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] \
  && command -v dbus-update-activation-environment >/dev/null; then
  eds_dir="$runtime/eds"
  mkdir -p "$eds_dir/data" "$eds_dir/config" "$eds_dir/cache"
  chmod 700 "$eds_dir"
  dbus-update-activation-environment XDG_DATA_HOME="$eds_dir/data" \
    XDG_CONFIG_HOME="$eds_dir/config" XDG_CACHE_HOME="$eds_dir/cache" >/dev/null 2>&1 || true
  # The daemons end with the bus; stopping them by pid first keeps their exit out of the bus's
  # shutdown. A name that was never activated has no pid.
  eds_stop() {
    local name pid
    for name in org.gnome.evolution.dataserver.AddressBook10 org.gnome.evolution.dataserver.Sources5; do
      pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:"$name" 2>/dev/null \
        | awk '/uint32/ {print $2}')
      [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
    done
    return 0
  }
  cleanup+=("eds_stop")
  # Start the registry now (bounded), so the first contacts test does not pay for it.
  dbus-send --session --print-reply --reply-timeout=10000 --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.StartServiceByName \
    string:org.gnome.evolution.dataserver.Sources5 uint32:0 >/dev/null 2>&1 || true
fi
