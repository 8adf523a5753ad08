# Sourced by tools/test-session: an XEmbed system tray (trayer, a small dock at the top right of
# the screen) for the tray tests of programs that find no StatusNotifierItem host on the bus. The
# program tests that register a StatusNotifierWatcher get that kind of tray instead.
if command -v trayer >/dev/null && [[ -n "${DISPLAY:-}" ]]; then
  tray_dir="$runtime/tray"
  mkdir -p "$tray_dir"
  HOME="$tray_dir" trayer --edge top --align right --widthtype request --height 24 \
    --SetDockType true --SetPartialStrut false --transparent false >"$tray_dir/trayer.log" 2>&1 &
  trayer_pid=$!
  cleanup+=("kill $trayer_pid; wait $trayer_pid 2>/dev/null")
  # Ready when its panel is on the screen (bounded); tests wait for its tray selection themselves.
  for _ in $(seq 1 200); do
    xwininfo -root -children 2>/dev/null | grep -q '("panel" "trayer")' && break
    sleep 0.05
  done
fi
