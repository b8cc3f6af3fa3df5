#!/usr/bin/env bash
# Runs the X11 benchmark, then the desktop benchmark named as the argument
# (kwin_bench, gnome_bench, wayland_bench) in the same sitting, giving it the
# X11 saver's processor use to hold its own against. Builds what they need
# first, in build/default or in the directory given as BLINKORB_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

bench=$1
build=${BLINKORB_BUILD_DIR:-build/default}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target blinkorb x11_bench "$bench" >/dev/null

x11=$("$build/bench/x11_bench") || { echo "$x11"; exit 1; }
echo "$x11"
x11_cpu() {
  local percent
  percent=$(sed -n "s/^ *saver CPU, $1 *\([0-9.]*\) %.*/\1/p" <<<"$x11")
  [[ -n $percent ]] || { echo "$bench.sh: no '$1' saver CPU in x11_bench's table" >&2; exit 1; }
  echo "$percent"
}
whole=$(x11_cpu 'whole run')
steady=$(x11_cpu 'between the readings')
"$build/bench/$bench" "$whole" "$steady"
