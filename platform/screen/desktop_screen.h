#pragma once

// The screen of the desktop the program runs on, chosen here rather than by
// the program, as a platform layer chooses its driver.

#include "platform/screen/screen_backend.h"

#include <memory>
#include <string_view>

namespace screen {

// The Wayland compositor that WAYLAND_DISPLAY names, where it offers what our
// Wayland screen needs; else the X server in DISPLAY. What the screens say
// on stderr starts with programName. From now on SIGTERM, SIGINT and SIGHUP
// end the screen's wait, so that it can close in order before the program
// ends (posix::EndByTerminationSignal). Null after one line on stderr saying
// why there is no screen, or without one where such a signal came while the
// screen was being opened.
std::unique_ptr<ScreenBackend> OpenDesktopScreen(std::string_view programName);

} // namespace screen
