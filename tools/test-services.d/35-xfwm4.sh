# Sourced by tools/test-session: a second private X server, managed by xfwm4 (a desktop's own
# window manager, four workspaces, no compositor), for tests of how the program's windows fare
# there. Its display is VELLIPER_TEST_XFWM4_DISPLAY; DISPLAY stays the JWM one.
if command -v Xvfb >/dev/null && command -v xfwm4 >/dev/null; then
  xfwm_dir="$runtime/xfwm4"
  mkdir -p "$xfwm_dir/config"
  chmod 700 "$xfwm_dir"
  exec {xfwm_fd}<> <(:)
  Xvfb -displayfd "$xfwm_fd" -screen 0 1280x1024x24 -nolisten tcp >"$xfwm_dir/xvfb.log" 2>&1 &
  xfwm_xvfb_pid=$!
  cleanup+=("kill $xfwm_xvfb_pid; wait $xfwm_xvfb_pid 2>/dev/null")
  xfwm_display=""
  read -r -t 10 -u "$xfwm_fd" xfwm_display || true
  exec {xfwm_fd}<&-
  if [[ -n "$xfwm_display" ]]; then
    # NO_AT_BRIDGE: its toolkit stays off the accessibility bus that the tests set up.
    HOME="$xfwm_dir" DISPLAY=":$xfwm_display" NO_AT_BRIDGE=1 xfwm4 --compositor=off \
      >"$xfwm_dir/xfwm4.log" 2>&1 &
    xfwm_pid=$!
    cleanup+=("kill $xfwm_pid; wait $xfwm_pid 2>/dev/null")
    for _ in $(seq 1 300); do
      DISPLAY=":$xfwm_display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null \
        | grep -q "window id" && break
      sleep 0.05
    done
    export VELLIPER_TEST_XFWM4_DISPLAY=":$xfwm_display"
  fi
fi
