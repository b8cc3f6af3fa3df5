#pragma once

// KWin's screenshot service (org.kde.KWin.ScreenShot2), in neutral types:
// the desktop's picture for the Wayland screen on KDE Plasma, where KWin
// lends no copy of its outputs to Wayland clients.

#if defined(BLINKORB_LAYER) && BLINKORB_LAYER < BLINKORB_LAYER_SCREEN
#error "a screen is included from a layer below it"
#endif

#include "platform/screen/dbus/desktop_picture.h"

#include <cstdint>
#include <string>

namespace screen::dbus {

// Where the output to take lies: its name as the compositor gives it, or,
// where it gives none, its rectangle in the compositor's layout.
struct OutputPlace {
    std::string name;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The output as it shows, without the cursor, in its own pixels. Gives up
// after timeoutMs, and at once on a termination signal (posix/wait.h), with
// neither picture nor refusal.
PictureAnswer TakeKWinScreenshot(const OutputPlace& output, std::int64_t timeoutMs);

} // namespace screen::dbus
