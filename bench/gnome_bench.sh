#!/usr/bin/env bash
# Runs blinkorb for five seconds on a private 1024x768 headless GNOME Shell
# and prints its tick rate, its and the shell's processor use, the time to
# its first frame (the desktop's picture from the portal included, the
# user's answer given before) and from a key or a left click to its exit,
# and its peak memory, each beside its goal. Runs the X11 benchmark first,
# in the same sitting, for the X11 saver's processor use that the GNOME
# one's is held against. Builds what it needs first, in
# build/default or in the directory given as BLINKORB_BUILD_DIR. The figures
# move with the machine's load, which both tables report.
exec "$(dirname "$0")/against_x11.sh" gnome_bench
