#pragma once

// What the tests of the Windows programs under Wine share: whether 32-bit
// Wine runs here, a desktop to show the saver over, and whether the screen
// shows the saver's figure over it.

#include "platform/raster/picture.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace winetest {

// Wine starts slowly, more so on a busy machine.
inline constexpr test::Duration PATIENCE{90'000};
// The size of the X servers the tests run Wine on.
inline constexpr int WIDTH = 640;
inline constexpr int HEIGHT = 480;

// Why 32-bit Windows programs cannot run here, if they cannot: 32-bit Wine
// is missing, or the machine does not run 32-bit x86 code, which its loader
// is.
std::optional<std::string> Wine32Missing();

// The wallpaper as wallpaper setters leave it: a pixmap that outlives the
// connection that made it, named by the root's _XROOTPMAP_ID and
// ESETROOT_PMAP_ID, and the root's background.
void SetWallpaper(const std::string& display, const raster::Picture& picture);

// Whether the screen shows the desktop with the figure of some tick
// inverted on it, as far as Wine's drawing lets a test tell (see the
// definition).
testing::AssertionResult ShowsAFigure(const raster::Picture& shot, const raster::Picture& desktop);

} // namespace winetest
