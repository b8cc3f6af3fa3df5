#include "platform/winsys/wayland/wayland_screen.h"

namespace winsys {

// Always reports no screen, saying the Wayland screen is not built.
WaylandOpening OpenWaylandScreen(std::string_view)
{
    return {nullptr, "the Wayland screen is not built yet", true};
}

} // namespace winsys
