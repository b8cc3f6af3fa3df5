// The blinkorb program on a private headless GNOME Shell at 1024 x 768,
// measured as bench/desktop_bench.h does, the time to its first frame
// including the desktop's picture from the portal, the user's answer given
// before. Run through bench/gnome_bench.sh, which gives it the X11 saver's
// processor use of the same sitting to compare with.

#include "bench/desktop_bench.h"
#include "tests/support/gnome_harness.h"

#include <linux/input-event-codes.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using namespace bench;

std::string CanonicalSaver()
{
    return std::filesystem::canonical(BLINKORB).string();
}

// The top bar's clock, which may turn to the next minute during the run:
// the desktop's pixels there go into every screenshot.
constexpr raster::Rect CLOCK{380, 0, 644, 32};

void WithoutClock(raster::Picture& picture, const raster::Picture& desktop)
{
    for (std::int32_t y = CLOCK.top; y < CLOCK.bottom; ++y)
        for (std::int32_t x = CLOCK.left; x < CLOCK.right; ++x)
            picture.At(x, y) = desktop.At(x, y);
}

// The desktop, the pointer out of the way, once nothing on it changes but
// the clock.
raster::Picture Quiet(gnometest::Shell& shell)
{
    shell.SetScreenshotsAllowed(true);
    shell.AllowShortcutsInhibition("blinkorb");
    shell.MoveBy(gnometest::WIDTH / 3.0, gnometest::HEIGHT / 3.0);
    raster::Picture last = shell.Screenshot();
    for (const Clock::time_point deadline = Clock::now() + test::PATIENCE;
         Clock::now() < deadline;) {
        raster::Picture now = shell.Screenshot();
        WithoutClock(now, last);
        if (test::DifferingOnScreen(now, last) == 0)
            return now;
        last = std::move(now);
    }
    throw std::runtime_error("the desktop never came to rest");
}

struct ShellDesktop {
    static constexpr std::int32_t WIDTH = gnometest::WIDTH, HEIGHT = gnometest::HEIGHT;
    static constexpr const char* NAME = "GNOME Shell";
    static constexpr const char* PROGRAM = "gnome_bench";
    static constexpr int FIRST_FRAME_GOAL_MS = 500;
    static constexpr int MEMORY_GOAL_MIB = 16;
    static constexpr const char* FIRST_FRAME_NOTE =
        "the first frame: by when a screenshot of the centre showed the figure's first "
        "pixels;\n  the last screenshot without them was asked for at";
    static constexpr const char* INPUT_NOTE = "  the key and the click: from sending the press "
                                              "through mutter's remote desktop\n";
    // The shell takes the frame it paints next after the call, and spends
    // the rest of the time writing it to a file: the call's time is the
    // frame's, to within a frame, where the time it is answered varies with
    // the load. A few shots find the one that lags least.
    static constexpr int SHOTS = 5;

    static std::string Unavailable()
    {
        const std::string missing = gnometest::MissingPackages();
        return missing.empty() ? "" : "not installed: " + missing + " (scripts/install-deps)";
    }

    std::string Saver() const { return CanonicalSaver(); }
    test::Process::Environment Environment() const { return shell.Environment(); }
    pid_t Compositor() const { return shell.Pid(); }

    // The shell shoots the whole screen only; the part asked for is cut
    // from it.
    Shot Capture(const raster::Rect& area)
    {
        const Clock::time_point asked = Clock::now();
        raster::Picture picture = shell.Screenshot();
        const Clock::time_point answered = Clock::now();
        WithoutClock(picture, desktop);
        if (area == picture.Bounds())
            return {std::move(picture), asked, answered};
        raster::Picture part(area.right - area.left, area.bottom - area.top);
        for (int y = 0; y < part.Height(); ++y)
            for (int x = 0; x < part.Width(); ++x)
                part.At(x, y) = picture.At(area.left + x, area.top + y);
        return {std::move(part), asked, answered};
    }

    void BeforeKey(Clock::time_point) const {}

    // Through mutter's remote desktop, which returns once mutter has taken
    // it.
    KeyTimes PressKey(const Ending& ending)
    {
        const Clock::time_point pressed = Clock::now();
        shell.Key('q', true);
        const std::optional<Clock::time_point> exited = ending.Wait(test::PATIENCE);
        shell.Key('q', false);
        if (!exited)
            throw std::runtime_error("the program did not end on a key");
        return {pressed, *exited};
    }

    // Moved out of the way before the desktop's picture was taken.
    void PlacePointer() const {}
    void LeftButton(bool down) { shell.Button(BTN_LEFT, down); }

    gnometest::Shell shell{{{"blinkorb", CanonicalSaver()}}};
    const raster::Picture desktop = Quiet(shell);
};

} // namespace

int main(int argc, char** argv)
{
    return Main<ShellDesktop>(argc, argv);
}
