#pragma once

// The Wayland screen behind our window system, for wlroots compositors
// (sway, Hyprland, river, ...) and KWin: a layer-shell surface over the
// output's picture, from a screencopy or from the desktop's own service.
// libwayland stays in this folder's sources.

#include "platform/screen/screen_backend.h"

#include <memory>
#include <string>
#include <string_view>

namespace screen {

struct WaylandOpening {
    // Null when the screen cannot be had, with a one-line reason in error;
    // empty where a termination signal cut the opening short
    // (posix::TerminationSignal()).
    std::unique_ptr<ScreenBackend> screen;
    std::string error;
    // The compositor was reached but lacks what the screen needs (GNOME,
    // weston), or none could be reached at all (a name left over from a
    // session that has ended): the program may still run through X11 where
    // there is one.
    bool x11MayServe = false;
};

// Connects to the compositor at $WAYLAND_DISPLAY. Losing it later ends the
// process with status 1 and one line on stderr (posix::Say).
WaylandOpening OpenWaylandScreen();

} // namespace screen
