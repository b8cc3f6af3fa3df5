// The program's entry on Linux: picks the screen behind our window system,
// then runs the framework's entry routine, as Windows would start it. Its
// twin for Windows is windows_main.cpp.

#include "platform/afx/afx.h"
#include "platform/winsys/host.h"
#include "platform/winsys/wayland/wayland_screen.h"
#include "platform/winsys/x11/x11_screen.h"
#include "res/resource.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// The Wayland compositor where there is one, else the X server; X11 also
// where the compositor lacks what our Wayland screen needs and Xwayland
// runs. Null after saying why on stderr.
std::unique_ptr<winsys::ScreenBackend> OpenScreen()
{
    if (IsSet("WAYLAND_DISPLAY")) {
        winsys::WaylandOpening wayland = winsys::OpenWaylandScreen(BLINKORB_NAME);
        if (wayland.screen)
            return std::move(wayland.screen);
        if (!wayland.unsupported || !IsSet("DISPLAY")) {
            std::fprintf(stderr, "%s: %s\n", BLINKORB_NAME, wayland.error.c_str());
            return nullptr;
        }
        std::fprintf(stderr, "%s: %s; running through X11 instead\n", BLINKORB_NAME,
                     wayland.error.c_str());
    }
    std::string error;
    std::unique_ptr<winsys::ScreenBackend> screen =
        winsys::OpenX11Screen(nullptr, BLINKORB_NAME, error);
    if (!screen)
        std::fprintf(stderr, "%s: %s\n", BLINKORB_NAME, error.c_str());
    return screen;
}

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<winsys::ScreenBackend> screen = OpenScreen();
    if (!screen)
        return 1;
    winsys::UseScreen(std::move(screen));
    // Windows hands over the arguments after the program's name as one line.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    const int code = AfxWinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOW);
    // Windows, grabs and connection go now rather than among the static
    // destructors; on a connection already lost this ends with status 1.
    winsys::UseScreen(nullptr);
    return code;
}
