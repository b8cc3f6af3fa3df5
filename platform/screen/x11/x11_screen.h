#pragma once

// The X11 screen behind our window system. Its class and Xlib stay in this
// folder's sources, so that Xlib's macros (None, FocusIn, Bool, ...) reach
// no one who includes this header.

#include "platform/screen/screen_backend.h"

#include <memory>
#include <string>
#include <string_view>

namespace screen {

// Connects to the X server name, or to $DISPLAY when name is null. Installs
// the process's X error handlers: a protocol error is reported in a line on
// stderr (posix::Say), and so is losing the connection, after which the
// screen's wait ends for good and Xlib ends the process with status 1 at the
// next request. Null, with a one-line reason in error, when the server cannot
// be reached or its screen cannot be covered.
std::unique_ptr<ScreenBackend> OpenX11Screen(const char* name, std::string& error);

} // namespace screen
