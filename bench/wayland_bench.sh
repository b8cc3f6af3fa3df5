#!/usr/bin/env bash
# Runs blinkorb for five seconds on a private 1024x768 headless sway and
# prints its tick rate, its and sway's processor use, the time to its first
# frame and from a key or a left click to its exit, and its peak memory, each
# beside its goal. Runs the X11 benchmark first, in the same sitting, for the
# X11 saver's processor use that the Wayland one's is held against. Builds
# what it needs first, in build/default or in the directory given as
# BLINKORB_BUILD_DIR. The figures move with the machine's load, which both
# tables report.
exec "$(dirname "$0")/against_x11.sh" wayland_bench
