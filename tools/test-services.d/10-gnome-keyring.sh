# Sourced by tools/test-session: a private gnome-keyring with an unlocked "login" collection as the
# Secret Service, so that keychain tests store and read items without a prompt. Its keyrings live
# in the session's runtime folder, never in the user's own.
if command -v gnome-keyring-daemon >/dev/null && [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  keyring_dir="$runtime/keyring"
  mkdir -p "$keyring_dir/data"
  chmod 700 "$keyring_dir"
  # The daemon creates the login collection only for a non-empty password; it reads it on stdin
  # and prints its environment.
  printf '%s' "velliper-test-session" \
    | HOME="$keyring_dir" XDG_DATA_HOME="$keyring_dir/data" \
      gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$keyring_dir/env" 2>"$keyring_dir/daemon.log" &
  keyring_pid=$!
  cleanup+=("kill $keyring_pid; wait $keyring_pid 2>/dev/null")
  for _ in $(seq 1 100); do
    if [[ -s "$keyring_dir/data/keyrings/login.keyring" ]] \
      && dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
        | grep -q "boolean true"; then
      break
    fi
    sleep 0.1
  done
  while IFS= read -r line; do
    [[ "$line" == GNOME_KEYRING_CONTROL=* ]] && export "$line"
  done <"$keyring_dir/env"
fi
