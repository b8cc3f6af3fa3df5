#!/usr/bin/env bash
# A second configuration of the build leaves the commands that generate the
# Wayland protocols' code as they were: were one to change, ninja would
# generate that code again, and rebuild all that includes it, after every
# configure. A small project generates it as the real build does, inside a
# folder of the test's own.
#
# usage: reconfigure_test.sh SOURCE_DIR CMAKE NINJA C_COMPILER
set -euo pipefail
source=$1 cmake=$2 ninja=$3 compiler=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

commands() {
  "$cmake" -S "$source/tests/reconfigure" -B "$work" -G Ninja -D "CMAKE_MAKE_PROGRAM=$ninja" \
    -D "CMAKE_C_COMPILER=$compiler" -D "BLINKORB_SOURCE_DIR=$source" >/dev/null
  "$ninja" -C "$work" -t commands
}

first=$(commands)
second=$(commands)
if [[ $first != "$second" ]]; then
  echo "FAIL: the second configuration changed these commands:" >&2
  diff <(echo "$first") <(echo "$second") >&2 || true
  exit 1
fi
