#pragma once

// The desktop's picture from the desktop portal's Screenshot interface, where
// the compositor lends no copy of its outputs to clients (GNOME's mutter).

#if defined(BLINKORB_LAYER) && BLINKORB_LAYER < BLINKORB_LAYER_SCREEN
#error "a screen is included from a layer below it"
#endif

#include "platform/raster/geometry.h"
#include "platform/screen/dbus/desktop_picture.h"

#include <cstdint>

namespace screen::dbus {

// The output a picture is wanted of, in the compositor's layout, whose units
// the portal's picture of every output together is drawn over.
struct LayoutPart {
    // Every output together, and the one wanted, in the layout's units.
    raster::Rect layout;
    raster::Rect output;
    // The output's pixels as it shows them.
    std::int32_t width = 0, height = 0;
};

// Asks the portal for a picture of the screen without asking the user to
// frame it, and gives the output's part of it at its pixels. The first time,
// the desktop asks the user whether applications may take screenshots: the
// answer is awaited. A termination signal ends the wait at once, with neither
// a picture nor a refusal.
PictureAnswer TakePortalScreenshot(const LayoutPart& part);

} // namespace screen::dbus
