#!/usr/bin/env bash
# scripts/run where WAYLAND_DISPLAY names no compositor and there is no X
# display: the saver says it cannot connect, and the script shows its
# preview instead. The script runs as it is, from a copy of the source tree's
# scripts folder whose installing and building are stand-ins that do
# nothing, over the programs of this build.
#
# usage: run_script_test.sh SOURCE_DIR BLINKORB BLINKORB_PREVIEW
set -euo pipefail
source=$1 saver=$2 preview=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/default/app" "$tree/build/default/tools" "$work/bin" \
  "$work/empty"
cp "$source/scripts/run" "$tree/scripts/run"
for stand_in in "$tree/scripts/install-deps" "$work/bin/cmake"; do
  printf '#!/bin/sh\nexit 0\n' >"$stand_in"
  chmod +x "$stand_in"
done
ln -s "$saver" "$tree/build/default/app/blinkorb"
ln -s "$preview" "$tree/build/default/tools/blinkorb-preview"

failed=0
for runtime in unset "$work/empty"; do
  rm -rf "$tree/build/preview"
  environment=(-u DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR WAYLAND_DISPLAY=wayland-stale
    "PATH=$work/bin:$PATH")
  [[ $runtime == unset ]] || environment+=("XDG_RUNTIME_DIR=$runtime")
  status=0
  env "${environment[@]}" "$tree/scripts/run" >"$work/out" 2>"$work/err" || status=$?
  if [[ $status -ne 0 || ! -s $tree/build/preview/blinkorb.png ||
    ! -s $tree/build/preview/blinkorb.gif ]]; then
    echo "FAIL: with XDG_RUNTIME_DIR $runtime, status $status and no preview" >&2
    cat "$work/out" "$work/err" >&2
    failed=1
  fi
done
exit "$failed"
