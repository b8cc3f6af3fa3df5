#include "platform/screen/desktop_screen.h"

#include "platform/screen/posix/program_name.h"
#include "platform/screen/posix/wait.h"
#include "platform/screen/wayland/wayland_screen.h"
#include "platform/screen/x11/x11_screen.h"

#include <cstdlib>
#include <string>

namespace screen {
namespace {

bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

} // namespace

std::unique_ptr<ScreenBackend> OpenDesktopScreen(std::string_view programName)
{
    posix::SetProgramName(programName);
    posix::CatchTerminationSignals();
    if (IsSet("WAYLAND_DISPLAY")) {
        WaylandOpening wayland = OpenWaylandScreen();
        if (wayland.screen)
            return std::move(wayland.screen);
        // A termination signal cut the opening short: there is nothing to
        // say, and no other screen to try.
        if (posix::TerminationSignal() != 0)
            return nullptr;
        // Where the compositor lacks what our screen needs, Xwayland may
        // still show us; where none answers, an X server may.
        if (!wayland.x11MayServe || !IsSet("DISPLAY")) {
            posix::Say(wayland.error);
            return nullptr;
        }
        posix::Say(wayland.error + "; running through X11 instead");
    }
    std::string error;
    std::unique_ptr<ScreenBackend> x11 = OpenX11Screen(nullptr, error);
    if (!x11)
        posix::Say(error);
    return x11;
}

} // namespace screen
