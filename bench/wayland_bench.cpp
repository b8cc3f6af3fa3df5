// The blinkorb program on a private headless sway at 1024 x 768 for five
// seconds: its tick rate read off the screen, its and sway's processor use,
// the time to its first frame and from a key to its exit, and its peak
// memory, each beside its goal; then a second run for the exit after a left
// click. Run through bench/wayland_bench.sh, which gives it the X11 saver's
// processor use of the same sitting to compare with.

#include "bench/process_figures.h"
#include "tests/support/figure_search.h"
#include "tests/support/wayland_harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace bench;
using waylandtest::HEIGHT;
using waylandtest::WIDTH;

constexpr auto RUN = std::chrono::seconds(5);
// The two frames whose ticks give the rate, as far apart as the run allows
// with the first frame well behind.
constexpr auto FIRST_READING = std::chrono::milliseconds(500);
constexpr auto SECOND_READING = std::chrono::milliseconds(4500);
// How long a saver of the click's run is left before the click: well past
// its first frame, with its pointer bound.
constexpr auto BEFORE_CLICK = std::chrono::milliseconds(500);

// The time sway showed the first whole frame on or after from, and that
// frame's tick. A compositor shows whole frames only, so the first copy
// should do.
std::pair<Clock::time_point, int> Reading(waylandtest::Screencopy& screen,
                                          const raster::Picture& desktop, Clock::time_point start,
                                          Clock::time_point from)
{
    std::this_thread::sleep_until(from);
    while (Clock::now() < from + test::PATIENCE) {
        const waylandtest::Screencopy::Shot shot = screen.Capture(desktop.Bounds());
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(shot.shown - start);
        if (const std::optional<int> tick =
                test::FindTick(shot.picture, desktop, int(elapsed.count() / 9) + 2))
            return {shot.shown, *tick};
    }
    throw std::runtime_error("the screen never showed one whole frame of the run");
}

// The frames of the compositor between which the figure's first pixels came
// to the centre of the screen: the last without them and the first with them.
// Each copy waits for the output's next frame, so every frame is seen.
std::pair<Clock::time_point, Clock::time_point> FirstFrame(waylandtest::Screencopy& screen,
                                                           const raster::Picture& desktop)
{
    constexpr int reach = figure::FIGURE_RADIUS + 1;
    const raster::Rect region{WIDTH / 2 - reach, HEIGHT / 2 - reach, WIDTH / 2 + reach + 1,
                              HEIGHT / 2 + reach + 1};
    raster::Picture centre(region.right - region.left, region.bottom - region.top);
    for (int y = 0; y < centre.Height(); ++y)
        for (int x = 0; x < centre.Width(); ++x)
            centre.At(x, y) = desktop.At(region.left + x, region.top + y);
    Clock::time_point without = Clock::now();
    const Clock::time_point deadline = without + test::PATIENCE;
    while (Clock::now() < deadline) {
        const waylandtest::Screencopy::Shot shot = screen.Capture(region);
        if (!test::SameOnScreen(shot.picture, centre))
            return {without, shot.shown};
        without = shot.shown;
    }
    throw std::runtime_error("no figure on the screen");
}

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

// The X11 saver's processor use of the same sitting, whole run and between
// the readings, as x11_bench printed it.
struct X11Figures {
    double whole;
    double steady;
};

void Ratio(const char* what, double wayland, double x11)
{
    const double ratio = wayland / x11;
    Row(what, Format("%.2f", ratio), "<= 1.5", ratio <= 1.5);
}

int Run(const std::optional<X11Figures>& x11)
{
    std::printf("blinkorb on a %dx%d headless sway for %lld s; load average %s on %ld processors\n",
                WIDTH, HEIGHT, static_cast<long long>(RUN.count()), LoadAverage().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    const raster::Picture desktop = test::Pattern(WIDTH, HEIGHT);
    waylandtest::Sway sway(desktop);
    waylandtest::Screencopy screen(sway.Where());
    const pid_t compositor = ChildNamed("sway");

    const Clock::time_point start = Clock::now();
    test::Process saver({BLINKORB}, sway.Environment());
    const auto [lastWithout, first] = FirstFrame(screen, desktop);
    const pid_t pid = ChildNamed("blinkorb");
    const Ending saverEnding(pid);

    const auto [firstAt, firstTick] = Reading(screen, desktop, start, start + FIRST_READING);
    const Clock::time_point quietFrom = Clock::now();
    const ProcessorTime swayFrom = ProcessorTimeSoFar(compositor);
    const ProcessorTime saverFrom = ProcessorTimeSoFar(pid);
    std::this_thread::sleep_until(start + SECOND_READING);
    const ProcessorTime swayTo = ProcessorTimeSoFar(compositor);
    const ProcessorTime saverTo = ProcessorTimeSoFar(pid);
    const Clock::time_point quietTo = Clock::now();
    const auto [secondAt, secondTick] = Reading(screen, desktop, start, start + SECOND_READING);

    // wtype's keyboard comes to the seat with its keymap, and the saver binds
    // it then: wtype's pause lets it. wtype sends the key's press as its
    // first message after the pause, which strace stamps.
    std::this_thread::sleep_until(start + RUN - std::chrono::milliseconds(300));
    const waylandtest::Folder folder;
    const std::filesystem::path trace = folder.Path() / "wtype.trace";
    test::Process type({"strace", "-o", trace.string(), "-ttt", "-e",
                        "trace=clock_nanosleep,sendmsg", "wtype", "-s", "300", "-k", "q"},
                       sway.Environment());
    std::this_thread::sleep_until(start + RUN);
    const double peak = PeakMemoryMiB(pid);
    const ProcessorTime used = ProcessorTimeSoFar(pid);
    const Clock::time_point usedAt = Clock::now();
    const std::optional<Clock::time_point> exitAt = saverEnding.Wait(test::PATIENCE);
    if (type.WaitForExit() != 0)
        throw std::runtime_error("wtype failed: " + type.Errors());
    if (!exitAt)
        throw std::runtime_error("the program did not end on a key");
    const std::optional<int> status = saver.WaitForExit();
    const Clock::time_point keyAt = PressSent(trace);

    // A second run, ended by a left click of a pointer that was there first.
    waylandtest::Pointer pointer(sway.Where());
    test::Process clicked({BLINKORB}, sway.Environment());
    FirstFrame(screen, desktop);
    const Ending clickedEnding(ChildNamed("blinkorb"));
    std::this_thread::sleep_for(BEFORE_CLICK);
    const Clock::time_point clickAt = Clock::now();
    pointer.Press(waylandtest::Pointer::Button::Left, true);
    const std::optional<Clock::time_point> clickExitAt = clickedEnding.Wait(test::PATIENCE);
    pointer.Press(waylandtest::Pointer::Button::Left, false);
    const std::optional<int> clickedStatus = clicked.WaitForExit();
    if (!clickExitAt)
        throw std::runtime_error("the program did not end on a left click");

    const double rate = (secondTick - firstTick) / Seconds(secondAt - firstAt).count();
    // The saver's count starts at zero with the process.
    const auto [saverLoad, saverTicked] = Load({}, used, usedAt - start);
    // Between the readings the program only ticks, and nothing else asks
    // the compositor for anything.
    const auto [steadyLoad, steadyTicked] = Load(saverFrom, saverTo, quietTo - quietFrom);
    const auto [swayLoad, swayTicked] = Load(swayFrom, swayTo, quietTo - quietFrom);
    const double firstFrame = Milliseconds(first - start).count();
    const double exitAfterKey = Milliseconds(*exitAt - keyAt).count();
    const double exitAfterClick = Milliseconds(*clickExitAt - clickAt).count();

    std::printf("  %-34s %12s   %-16s\n", "measure", "value", "goal");
    Row("ticks per second", Format("%.2f", rate), "100 +- 1", rate >= 99 && rate <= 101);
    Row("saver CPU, whole run", Format("%.2f %%", saverLoad), "", std::nullopt);
    Row("saver CPU, between the readings", Format("%.2f %%", steadyLoad), "", std::nullopt);
    if (x11) {
        Ratio("  to X11's, whole run", saverLoad, x11->whole);
        Ratio("  to X11's, between the readings", steadyLoad, x11->steady);
    }
    Row("sway CPU, between the readings", Format("%.2f %%", swayLoad), "", std::nullopt);
    Row("first frame after start", Format("%.1f ms", firstFrame), "<= 50 ms", firstFrame <= 50);
    Row("exit after key", Format("%.1f ms", exitAfterKey), "<= 20 ms", exitAfterKey <= 20);
    Row("exit after left click", Format("%.1f ms", exitAfterClick), "<= 20 ms",
        exitAfterClick <= 20);
    Row("peak memory (VmHWM)", Format("%.2f MiB", peak), "<= 12 MiB", peak <= 12);
    if (!x11)
        std::printf(
            "  no figures of the X11 saver to compare with: run through wayland_bench.sh\n");
    std::printf("  the first frame is the one sway committed with the figure's first pixels "
                "at the centre;\n  the frame before it, without them, came at %.1f ms\n",
                Milliseconds(lastWithout - start).count());
    std::printf("  the key: from wtype's press leaving it, as strace stamped its message\n");
    std::printf("  the click: from the virtual pointer's press, which returns once sway has "
                "it\n");
    std::printf("  from utime+stime, in 10 ms steps: saver %.2f %% (%.2f %% between the "
                "readings), sway %.2f %%\n",
                saverTicked, steadyTicked, swayTicked);
    std::printf("  ticks %d and %d read %.3f s apart; exit status %s after the key, %s after "
                "the click;\n  load average now %s\n",
                firstTick, secondTick, Seconds(secondAt - firstAt).count(),
                status ? std::to_string(*status).c_str() : "none",
                clickedStatus ? std::to_string(*clickedStatus).c_str() : "none",
                LoadAverage().c_str());
    for (const test::Process* run : {&saver, &clicked})
        if (const std::string errors = run->Errors(); !errors.empty())
            std::printf("  the program's standard error:\n%s", errors.c_str());
    return status == 0 && clickedStatus == 0 ? 0 : 1;
}

// A processor use in percent of a core, as given on the command line.
std::optional<double> Percent(const char* text)
{
    char* end = nullptr;
    const double percent = std::strtod(text, &end);
    if (end == text || *end || !(percent > 0))
        return std::nullopt;
    return percent;
}

} // namespace

// With no arguments, or the X11 saver's processor use in percent of a core,
// over its whole run and between its readings.
int main(int argc, char** argv)
{
    std::optional<X11Figures> x11;
    if (argc == 3)
        if (const auto whole = Percent(argv[1]), steady = Percent(argv[2]); whole && steady)
            x11 = X11Figures{*whole, *steady};
    if (argc != 1 && !x11) {
        std::fprintf(stderr, "usage: wayland_bench [X11-WHOLE-RUN-CPU X11-STEADY-CPU]\n");
        return 2;
    }
    try {
        return Run(x11);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wayland_bench: %s\n", e.what());
        return 1;
    }
}
