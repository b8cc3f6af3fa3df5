#pragma once

// What a desktop's own service gives of the screen, in neutral types: the
// Wayland screen asks for it where the compositor lends no copy of its
// outputs to clients.

#if defined(BLINKORB_LAYER) && BLINKORB_LAYER < BLINKORB_LAYER_SCREEN
#error "a screen is included from a layer below it"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace screen::dbus {

// An output's picture as it shows: XRGB8888, rows top to bottom with no gap
// between them, in the output's own pixels.
struct DesktopPicture {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// The picture, or one line saying why there is none and what the user can
// do about it; the saver then runs over black.
struct PictureAnswer {
    std::optional<DesktopPicture> picture;
    std::string refusal;
};

} // namespace screen::dbus
