#pragma once

// The whole program on a private headless desktop for five seconds: its tick
// rate read off the screen, its and the compositor's processor use, the time
// to its first frame and from a key to its exit, and its peak memory, each
// beside its goal; then a second run for the exit after a left click. What
// differs between desktops is how the screen is read and how input is sent,
// which a desktop type gives to Main:
//   WIDTH, HEIGHT, NAME (as printed), PROGRAM, FIRST_FRAME_GOAL_MS,
//   MEMORY_GOAL_MIB, FIRST_FRAME_NOTE, INPUT_NOTE, and SHOTS, how many
//   whole frames a reading looks at;
//   static Unavailable(): why the desktop cannot run here, or empty;
//   desktop, the picture the screen shows without the saver; Saver(),
//   Environment(), Compositor() (its process);
//   Capture(area): a Shot of that part of the screen;
//   BeforeKey(at), then PressKey(ending): the key sent at about that time,
//   throwing if the saver did not end on it;
//   PlacePointer() before the click's run, and LeftButton(down).

#include "bench/process_figures.h"
#include "tests/support/figure_search.h"
#include "tests/support/process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace bench {

inline constexpr auto RUN = std::chrono::seconds(5);
// The two frames whose ticks give the rate, as far apart as the run allows
// with the first frame well behind.
inline constexpr auto FIRST_READING = std::chrono::milliseconds(500);
inline constexpr auto SECOND_READING = std::chrono::milliseconds(4500);
// How long a saver of the click's run is left before the click: well past
// its first frame, with its pointer bound.
inline constexpr auto BEFORE_CLICK = std::chrono::milliseconds(500);

// A picture of the screen or of part of it, and the times its call was made
// and answered. Where a desktop can tell when the frame was shown, both are
// that time.
struct Shot {
    raster::Picture picture;
    Clock::time_point asked, answered;
};

// When a key's press was sent, and when the saver ended after it.
struct KeyTimes {
    Clock::time_point pressed, exited;
};

// Of the first Desktop::SHOTS screenshots on or after from that show one
// whole frame, the one that lags least behind the run: when it was asked
// for, and its frame's tick. How far a compositor's frame lags behind the
// saver's varies with the load; the least lag of a few is nearly the same
// at each reading.
template <typename Desktop>
std::pair<Clock::time_point, int> Reading(Desktop& screen, Clock::time_point start,
                                          Clock::time_point from)
{
    std::this_thread::sleep_until(from);
    std::optional<std::pair<Clock::time_point, int>> best;
    const auto lead = [&](const std::pair<Clock::time_point, int>& reading) {
        return reading.second * 10.0 - Milliseconds(reading.first - start).count();
    };
    for (int found = 0; found < Desktop::SHOTS && Clock::now() < from + test::PATIENCE;) {
        const Shot shot = screen.Capture(screen.desktop.Bounds());
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(shot.answered - start);
        const std::optional<int> tick =
            test::FindTick(shot.picture, screen.desktop, int(elapsed.count() / 9) + 2);
        if (!tick)
            continue;
        ++found;
        if (!best || lead({shot.asked, *tick}) > lead(*best))
            best = {shot.asked, *tick};
    }
    if (!best)
        throw std::runtime_error("the screen never showed one whole frame of the run");
    return *best;
}

// When the last screenshot of the screen's centre without the figure's first
// pixels was asked for, and when the first with them was answered: the
// first frame came in between.
template <typename Desktop>
std::pair<Clock::time_point, Clock::time_point> FirstFrame(Desktop& screen)
{
    constexpr int reach = figure::FIGURE_RADIUS + 1;
    constexpr int width = Desktop::WIDTH, height = Desktop::HEIGHT;
    const raster::Rect region{width / 2 - reach, height / 2 - reach, width / 2 + reach + 1,
                              height / 2 + reach + 1};
    raster::Picture centre(region.right - region.left, region.bottom - region.top);
    for (int y = 0; y < centre.Height(); ++y)
        for (int x = 0; x < centre.Width(); ++x)
            centre.At(x, y) = screen.desktop.At(region.left + x, region.top + y);
    Clock::time_point without = Clock::now();
    const Clock::time_point deadline = without + test::PATIENCE;
    while (Clock::now() < deadline) {
        const Shot shot = screen.Capture(region);
        if (!test::SameOnScreen(shot.picture, centre))
            return {without, shot.answered};
        without = shot.asked;
    }
    throw std::runtime_error("no figure on the screen");
}

// The X11 saver's processor use of the same sitting, whole run and between
// the readings, as x11_bench printed it.
struct X11Figures {
    double whole;
    double steady;
};

inline void Ratio(const char* what, double here, double x11)
{
    const double ratio = here / x11;
    Row(what, Format("%.2f", ratio), "<= 1.5", ratio <= 1.5);
}

template <typename Desktop> int Run(const std::optional<X11Figures>& x11)
{
    std::printf("blinkorb on a %dx%d headless %s for %lld s; load average %s on %ld processors\n",
                Desktop::WIDTH, Desktop::HEIGHT, Desktop::NAME, static_cast<long long>(RUN.count()),
                LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    Desktop screen;
    const pid_t compositor = screen.Compositor();

    const Clock::time_point start = Clock::now();
    test::Process saver({screen.Saver()}, screen.Environment());
    const auto [lastWithout, first] = FirstFrame(screen);
    const pid_t pid = ChildNamed("blinkorb");
    const Ending saverEnding(pid);

    const auto [firstAt, firstTick] = Reading(screen, start, start + FIRST_READING);
    const Clock::time_point quietFrom = Clock::now();
    const ProcessorTime compositorFrom = ProcessorTimeSoFar(compositor);
    const ProcessorTime saverFrom = ProcessorTimeSoFar(pid);
    std::this_thread::sleep_until(start + SECOND_READING);
    const ProcessorTime compositorTo = ProcessorTimeSoFar(compositor);
    const ProcessorTime saverTo = ProcessorTimeSoFar(pid);
    const Clock::time_point quietTo = Clock::now();
    const auto [secondAt, secondTick] = Reading(screen, start, start + SECOND_READING);

    screen.BeforeKey(start + RUN);
    std::this_thread::sleep_until(start + RUN);
    const double peak = PeakMemoryMiB(pid);
    const ProcessorTime used = ProcessorTimeSoFar(pid);
    const Clock::time_point usedAt = Clock::now();
    const KeyTimes key = screen.PressKey(saverEnding);
    const std::optional<int> status = saver.WaitForExit();

    // A second run, ended by a left click.
    screen.PlacePointer();
    test::Process clicked({screen.Saver()}, screen.Environment());
    FirstFrame(screen);
    const Ending clickedEnding(ChildNamed("blinkorb"));
    std::this_thread::sleep_for(BEFORE_CLICK);
    const Clock::time_point clickAt = Clock::now();
    screen.LeftButton(true);
    const std::optional<Clock::time_point> clickExitAt = clickedEnding.Wait(test::PATIENCE);
    screen.LeftButton(false);
    const std::optional<int> clickedStatus = clicked.WaitForExit();
    if (!clickExitAt)
        throw std::runtime_error("the program did not end on a left click");

    const double rate = (secondTick - firstTick) / Seconds(secondAt - firstAt).count();
    // The saver's count starts at zero with the process.
    const auto [saverLoad, saverTicked] = Load({}, used, usedAt - start);
    // Between the readings the program only ticks, and nothing else asks
    // the compositor for anything.
    const auto [steadyLoad, steadyTicked] = Load(saverFrom, saverTo, quietTo - quietFrom);
    const auto [compositorLoad, compositorTicked] =
        Load(compositorFrom, compositorTo, quietTo - quietFrom);
    const double firstFrame = Milliseconds(first - start).count();
    const double exitAfterKey = Milliseconds(key.exited - key.pressed).count();
    const double exitAfterClick = Milliseconds(*clickExitAt - clickAt).count();
    const std::string firstFrameGoal = "<= " + std::to_string(Desktop::FIRST_FRAME_GOAL_MS) + " ms";
    const std::string memoryGoal = "<= " + std::to_string(Desktop::MEMORY_GOAL_MIB) + " MiB";

    std::printf("  %-34s %12s   %-16s\n", "measure", "value", "goal");
    Row("ticks per second", Format("%.2f", rate), "100 +- 1", rate >= 99 && rate <= 101);
    Row("saver CPU, whole run", Format("%.2f %%", saverLoad), "", std::nullopt);
    Row("saver CPU, between the readings", Format("%.2f %%", steadyLoad), "", std::nullopt);
    if (x11) {
        Ratio("  to X11's, whole run", saverLoad, x11->whole);
        Ratio("  to X11's, between the readings", steadyLoad, x11->steady);
    }
    Row((std::string(Desktop::NAME) + " CPU, between the readings").c_str(),
        Format("%.2f %%", compositorLoad), "", std::nullopt);
    Row("first frame after start", Format("%.1f ms", firstFrame), firstFrameGoal.c_str(),
        firstFrame <= Desktop::FIRST_FRAME_GOAL_MS);
    Row("exit after key", Format("%.1f ms", exitAfterKey), "<= 20 ms", exitAfterKey <= 20);
    Row("exit after left click", Format("%.1f ms", exitAfterClick), "<= 20 ms",
        exitAfterClick <= 20);
    Row("peak memory (VmHWM)", Format("%.2f MiB", peak), memoryGoal.c_str(),
        peak <= Desktop::MEMORY_GOAL_MIB);
    if (!x11)
        std::printf("  no figures of the X11 saver to compare with: run through %s.sh\n",
                    Desktop::PROGRAM);
    std::printf("  %s %.1f ms\n", Desktop::FIRST_FRAME_NOTE,
                Milliseconds(lastWithout - start).count());
    std::printf("%s", Desktop::INPUT_NOTE);
    std::printf("  from utime+stime, in 10 ms steps: saver %.2f %% (%.2f %% between the "
                "readings), %s %.2f %%\n",
                saverTicked, steadyTicked, Desktop::NAME, compositorTicked);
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
inline std::optional<double> Percent(const char* text)
{
    char* end = nullptr;
    const double percent = std::strtod(text, &end);
    if (end == text || *end || !(percent > 0))
        return std::nullopt;
    return percent;
}

// With no arguments, or the X11 saver's processor use in percent of a core,
// over its whole run and between its readings.
template <typename Desktop> int Main(int argc, char** argv)
{
    std::optional<X11Figures> x11;
    if (argc == 3)
        if (const auto whole = Percent(argv[1]), steady = Percent(argv[2]); whole && steady)
            x11 = X11Figures{*whole, *steady};
    if (argc != 1 && !x11) {
        std::fprintf(stderr, "usage: %s [X11-WHOLE-RUN-CPU X11-STEADY-CPU]\n", Desktop::PROGRAM);
        return 2;
    }
    if (const std::string why = Desktop::Unavailable(); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", Desktop::PROGRAM, why.c_str());
        return 1;
    }
    try {
        return Run<Desktop>(x11);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", Desktop::PROGRAM, e.what());
        return 1;
    }
}

} // namespace bench
