#pragma once

// The X11 screen behind our window system. Its class and Xlib stay in this
// folder's sources, so that Xlib's macros (None, FocusIn, Bool, ...) reach
// no one who includes this header.

#include "platform/winsys/screen_backend.h"

#include <memory>
#include <string>
#include <string_view>

namespace winsys {

// Connects to the X server name, or to $DISPLAY when name is null. Installs
// the process's X error handlers: a protocol error is reported on stderr
// after programName, and losing the connection ends the process with status
// 1 and one such line. Null, with a one-line reason in error, when the server
// cannot be reached.
std::unique_ptr<ScreenBackend> OpenX11Screen(const char* name, std::string_view programName,
                                             std::string& error);

} // namespace winsys
