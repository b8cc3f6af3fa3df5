#!/usr/bin/env bash
# Runs blinkorb for five seconds on a private 1024x768 headless KWin and
# prints its tick rate, its and KWin's processor use, the time to its first
# frame (the desktop's picture from KWin included) and from a key or a left
# click to its exit, and its peak memory, each beside its goal. Runs the X11
# benchmark first, in the same sitting, for the X11 saver's processor use
# that the KWin one's is held against. Builds what it needs first, in
# build/default or in the directory given as BLINKORB_BUILD_DIR. The figures
# move with the machine's load, which both tables report.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BLINKORB_BUILD_DIR:-build/default}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target blinkorb x11_bench kwin_bench >/dev/null

x11=$("$build/bench/x11_bench") || { echo "$x11"; exit 1; }
echo "$x11"
x11_cpu() {
  local percent
  percent=$(sed -n "s/^ *saver CPU, $1 *\([0-9.]*\) %.*/\1/p" <<<"$x11")
  [[ -n $percent ]] || { echo "kwin_bench.sh: no '$1' saver CPU in x11_bench's table" >&2; exit 1; }
  echo "$percent"
}
whole=$(x11_cpu 'whole run')
steady=$(x11_cpu 'between the readings')
"$build/bench/kwin_bench" "$whole" "$steady"
