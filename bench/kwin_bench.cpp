// The blinkorb program on a private headless KWin at 1024 x 768, measured as
// bench/desktop_bench.h does, the time to its first frame including the
// desktop's picture from KWin's screenshot service. Run through
// bench/kwin_bench.sh, which gives it the X11 saver's processor use of the
// same sitting to compare with.

#include "bench/desktop_bench.h"
#include "tests/support/kwin_harness.h"

#include <linux/input-event-codes.h>

#include <filesystem>
#include <string>

namespace {

using namespace bench;

// KWin compares the path of a caller's executable with the grant's.
std::string CanonicalSaver()
{
    return std::filesystem::canonical(BLINKORB).string();
}

struct KWinDesktop {
    static constexpr std::int32_t WIDTH = kwintest::WIDTH, HEIGHT = kwintest::HEIGHT;
    static constexpr const char* NAME = "KWin";
    static constexpr const char* PROGRAM = "kwin_bench";
    static constexpr int FIRST_FRAME_GOAL_MS = 500;
    static constexpr int MEMORY_GOAL_MIB = 16;
    static constexpr const char* FIRST_FRAME_NOTE =
        "the first frame: by when a screenshot of the centre showed the figure's first "
        "pixels;\n  the last screenshot without them was asked for at";
    static constexpr const char* INPUT_NOTE =
        "  the key and the click: from sending the press through KWin's fake input\n";
    // KWin takes the frame it paints next after the call, and spends the
    // rest of the time reading it back and sending it: the call's time is
    // the frame's, to within a frame, where the time it is answered varies
    // with the load. A few shots find the one that lags least.
    static constexpr int SHOTS = 5;

    static std::string Unavailable() { return kwintest::Unavailable(); }

    std::string Saver() const { return CanonicalSaver(); }
    test::Process::Environment Environment() const { return kwin.Environment(); }
    pid_t Compositor() const { return kwin.Pid(); }

    Shot Capture(const raster::Rect& area) const
    {
        const Clock::time_point asked = Clock::now();
        raster::Picture picture = kwin.Screenshot(area);
        return {std::move(picture), asked, Clock::now()};
    }

    void BeforeKey(Clock::time_point) const {}

    // Through KWin's fake input, which returns once KWin has handled it.
    KeyTimes PressKey(const Ending& ending) const
    {
        const Clock::time_point pressed = Clock::now();
        kwin.Key(KEY_Q, true);
        const std::optional<Clock::time_point> exited = ending.Wait(test::PATIENCE);
        kwin.Key(KEY_Q, false);
        if (!exited)
            throw std::runtime_error("the program did not end on a key");
        return {pressed, *exited};
    }

    void PlacePointer() const { kwin.MoveTo(WIDTH / 3, HEIGHT / 3); }
    void LeftButton(bool down) const { kwin.Button(BTN_LEFT, down); }

    const raster::Picture desktop = test::Pattern(WIDTH, HEIGHT);
    const kwintest::KWin kwin{desktop, CanonicalSaver()};
};

} // namespace

int main(int argc, char** argv)
{
    return Main<KWinDesktop>(argc, argv);
}
