#!/usr/bin/env bash
# Makes or removes the Wine prefix that the Windows tests of one test run
# share: a fresh one in a temporary directory, reached through a link at a
# fixed place so that the tests can name it.
#   wine_prefix.sh create|remove LINK
set -euo pipefail
action=$1
link=$2

export WINEDEBUG=-all
# No prompts to install Mono or Gecko, which no test needs, and no menu
# entries or file types of the prefix's programs in the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

remove() {
  [[ -L $link ]] || return 0
  WINEPREFIX=$link wineserver -k 2>/dev/null || true
  rm -rf -- "$(readlink "$link")"
  rm -f -- "$link"
}

case $action in
create)
  remove
  dir=$(mktemp -d "${TMPDIR:-/tmp}/blinkorb-wine.XXXXXX")
  ln -s "$dir" "$link"
  export WINEPREFIX=$link
  # A 64-bit prefix, made with 32-bit Wine present where it is installed, runs
  # both the 64-bit and the 32-bit executables.
  export WINEARCH=win64
  # Wine's start-up windows need an X server, which the tests do not share:
  # one on a display number it picks and holds itself, which no other
  # server starting meanwhile can take.
  server=$(mktemp -d "${TMPDIR:-/tmp}/blinkorb-xvfb.XXXXXX")
  xvfb=
  finish() {
    local status=$?
    if [[ -n $xvfb ]]; then
      kill "$xvfb" 2>/dev/null || true
      wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf -- "$server"
    # A prefix half made is left to no one.
    [[ $status -eq 0 ]] || remove
  }
  trap finish EXIT
  mkfifo "$server/display"
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset \
    3>"$server/display" 2>"$server/log" &
  xvfb=$!
  if ! read -r -t 120 number <"$server/display"; then
    echo "wine_prefix.sh: Xvfb did not start: $(cat "$server/log")" >&2
    exit 1
  fi
  export DISPLAY=:$number
  wineboot --init
  # Nor do the tests' runs write to the user's home.
  wine reg add "HKCU\\Software\\Wine\\DllOverrides" /v winemenubuilder.exe /t REG_SZ /d "" /f
  wineserver -w
  ;;
remove)
  remove
  ;;
*)
  echo "usage: $0 create|remove LINK" >&2
  exit 2
  ;;
esac
