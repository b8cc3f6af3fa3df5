// The blinkorb program on a private headless sway at 1024 x 768, measured as
// bench/desktop_bench.h does. Run through bench/wayland_bench.sh, which
// gives it the X11 saver's processor use of the same sitting to compare
// with.

#include "bench/desktop_bench.h"
#include "tests/support/wayland_harness.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

// When wtype sent its key's press, from strace's record of wtype's pause
// and messages, stamped by the wall clock.
Clock::time_point PressSent(const std::filesystem::path& trace)
{
    std::ifstream lines(trace);
    bool paused = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("tv_nsec=300000000") != std::string::npos)
            paused = true;
        else if (paused && line.find(" sendmsg(") != std::string::npos) {
            const Seconds sinceEpoch(std::stod(line));
            const auto wallNow = std::chrono::system_clock::now();
            const Clock::time_point now = Clock::now();
            return now - std::chrono::duration_cast<Clock::duration>(wallNow.time_since_epoch() -
                                                                     sinceEpoch);
        }
    }
    throw std::runtime_error("wtype sent no key after its pause, as strace saw it");
}

struct SwayDesktop {
    static constexpr std::int32_t WIDTH = waylandtest::WIDTH, HEIGHT = waylandtest::HEIGHT;
    static constexpr const char* NAME = "sway";
    static constexpr const char* PROGRAM = "wayland_bench";
    static constexpr int FIRST_FRAME_GOAL_MS = 50;
    static constexpr int MEMORY_GOAL_MIB = 12;
    static constexpr const char* FIRST_FRAME_NOTE =
        "the first frame is the one sway committed with the figure's first pixels at the "
        "centre;\n  the frame before it, without them, came at";
    static constexpr const char* INPUT_NOTE =
        "  the key: from wtype's press leaving it, as strace stamped its message\n"
        "  the click: from the virtual pointer's press, which returns once sway has it\n";
    // Each copy waits for the output's next frame and tells when it was
    // shown, and a compositor shows whole frames only: the first copy with
    // the figure should do.
    static constexpr int SHOTS = 1;

    static std::string Unavailable() { return {}; }

    std::string Saver() const { return BLINKORB; }
    test::Process::Environment Environment() const { return sway.Environment(); }
    pid_t Compositor() const { return compositor; }

    Shot Capture(const raster::Rect& area)
    {
        waylandtest::Screencopy::Shot shot = screen.Capture(area);
        return {std::move(shot.picture), shot.shown, shot.shown};
    }

    // wtype's keyboard comes to the seat with its keymap, and the saver
    // binds it then: wtype's pause lets it. wtype sends the key's press as
    // its first message after the pause, which strace stamps.
    void BeforeKey(Clock::time_point pressAt)
    {
        std::this_thread::sleep_until(pressAt - std::chrono::milliseconds(300));
        type.emplace(std::vector<std::string>{"strace", "-o", Trace().string(), "-ttt", "-e",
                                              "trace=clock_nanosleep,sendmsg", "wtype", "-s", "300",
                                              "-k", "q"},
                     sway.Environment());
    }

    KeyTimes PressKey(const Ending& ending)
    {
        const std::optional<Clock::time_point> exited = ending.Wait(test::PATIENCE);
        if (type->WaitForExit() != 0)
            throw std::runtime_error("wtype failed: " + type->Errors());
        if (!exited)
            throw std::runtime_error("the program did not end on a key");
        return {PressSent(Trace()), *exited};
    }

    // A pointer that is there before the saver starts.
    void PlacePointer() { pointer.emplace(sway.Where()); }
    void LeftButton(bool down) { pointer->Press(waylandtest::Pointer::Button::Left, down); }

    std::filesystem::path Trace() const { return folder.Path() / "wtype.trace"; }

    const raster::Picture desktop = test::Pattern(WIDTH, HEIGHT);
    waylandtest::Sway sway{desktop};
    waylandtest::Screencopy screen{sway.Where()};
    const pid_t compositor = ChildNamed("sway");
    const waylandtest::Folder folder;
    std::optional<test::Process> type;
    std::optional<waylandtest::Pointer> pointer;
};

} // namespace

int main(int argc, char** argv)
{
    return Main<SwayDesktop>(argc, argv);
}
