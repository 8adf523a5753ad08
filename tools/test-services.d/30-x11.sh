# Sourced by tools/test-session: a private X server (Xvfb) with a small window manager (JWM,
# click-to-focus, one desktop) for the hotkey, typing, panel and UI-driving tests. Services that
# D-Bus starts later (accessibility bus, address book, input method) see this display.
if command -v Xvfb >/dev/null && command -v jwm >/dev/null; then
  x11_dir="$runtime/x11"
  mkdir -p "$x11_dir"
  chmod 700 "$x11_dir"
  # -displayfd picks a free display and writes its number once the server accepts clients.
  exec {x11_fd}<> <(:)
  Xvfb -displayfd "$x11_fd" -screen 0 1280x1024x24 -nolisten tcp >"$x11_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  cleanup+=("kill $xvfb_pid; wait $xvfb_pid 2>/dev/null")
  x11_display=""
  read -r -t 10 -u "$x11_fd" x11_display || true
  exec {x11_fd}<&-
  if [[ -n "$x11_display" ]]; then
    export DISPLAY=":$x11_display"
    cat >"$x11_dir/jwmrc" <<JWM
<?xml version="1.0"?>
<JWM><FocusModel>click</FocusModel><Desktops width="1" height="1"/></JWM>
JWM
    HOME="$x11_dir" jwm -f "$x11_dir/jwmrc" >"$x11_dir/jwm.log" 2>&1 &
    jwm_pid=$!
    cleanup+=("kill $jwm_pid; wait $jwm_pid 2>/dev/null")
    # Ready when the manager has claimed the root window (bounded: one start in a few hundred is slow).
    for _ in $(seq 1 300); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.05
    done
  fi
fi
export GSETTINGS_BACKEND=memory
# D-Bus-activated services inherit the bus daemon's environment, not ours.
if command -v dbus-update-activation-environment >/dev/null && [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  dbus-update-activation-environment ${DISPLAY:+DISPLAY} XDG_RUNTIME_DIR GSETTINGS_BACKEND \
    >/dev/null 2>&1 || true
fi
