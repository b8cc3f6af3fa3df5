// The blinkorb program on a private headless KWin at 1024 x 768 for five
// seconds: its tick rate read off the screen, its and KWin's processor use,
// the time to its first frame (the desktop's picture from KWin's screenshot
// service included) and from a key to its exit, and its peak memory, each
// beside its goal; then a second run for the exit after a left click. Run
// through bench/kwin_bench.sh, which gives it the X11 saver's processor use
// of the same sitting to compare with.

#include "bench/process_figures.h"
#include "tests/support/figure_search.h"
#include "tests/support/kwin_harness.h"

#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace bench;
using kwintest::HEIGHT;
using kwintest::WIDTH;

constexpr auto RUN = std::chrono::seconds(5);
// The two frames whose ticks give the rate, as far apart as the run allows
// with the first frame well behind.
constexpr auto FIRST_READING = std::chrono::milliseconds(500);
constexpr auto SECOND_READING = std::chrono::milliseconds(4500);
// How long a saver of the click's run is left before the click.
constexpr auto BEFORE_CLICK = std::chrono::milliseconds(500);

// KWin compares the path of a caller's executable with the grant's.
std::string Saver()
{
    return std::filesystem::canonical(BLINKORB).string();
}

// A screenshot, and the times its call was made and answered. KWin takes
// the frame it paints next after the call, and spends the rest of the time
// reading it back and sending it: the call's time is the frame's, to within
// a frame, where the time it is answered varies with the load.
struct Shot {
    raster::Picture picture;
    Clock::time_point asked, answered;
};

Shot Take(const kwintest::KWin& kwin, const raster::Rect& area)
{
    const Clock::time_point asked = Clock::now();
    raster::Picture picture = kwin.Screenshot(area);
    return {std::move(picture), asked, Clock::now()};
}

// Of the first few screenshots on or after from that show one whole frame,
// the one that lags least behind the run: when it was asked for, and its
// frame's tick. How far KWin's frame lags behind the saver's varies with
// the load; the least lag of a few is nearly the same at each reading.
std::pair<Clock::time_point, int> Reading(const kwintest::KWin& kwin,
                                          const raster::Picture& desktop, Clock::time_point start,
                                          Clock::time_point from)
{
    constexpr int SHOTS = 5;
    std::this_thread::sleep_until(from);
    std::optional<std::pair<Clock::time_point, int>> best;
    const auto lead = [&](const std::pair<Clock::time_point, int>& reading) {
        return reading.second * 10.0 - Milliseconds(reading.first - start).count();
    };
    for (int found = 0; found < SHOTS && Clock::now() < from + test::PATIENCE;) {
        const Shot shot = Take(kwin, desktop.Bounds());
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(shot.answered - start);
        const std::optional<int> tick =
            test::FindTick(shot.picture, desktop, int(elapsed.count() / 9) + 2);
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
std::pair<Clock::time_point, Clock::time_point> FirstFrame(const kwintest::KWin& kwin,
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
        const Shot shot = Take(kwin, region);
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

void Ratio(const char* what, double kwin, double x11)
{
    const double ratio = kwin / x11;
    Row(what, Format("%.2f", ratio), "<= 1.5", ratio <= 1.5);
}

int Run(const std::optional<X11Figures>& x11)
{
    std::printf("blinkorb on a %dx%d headless KWin for %lld s; load average %s on %ld processors\n",
                WIDTH, HEIGHT, static_cast<long long>(RUN.count()), LoadAverage().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    const raster::Picture desktop = test::Pattern(WIDTH, HEIGHT);
    const kwintest::KWin kwin(desktop, Saver());
    const pid_t compositor = kwin.Pid();

    const Clock::time_point start = Clock::now();
    test::Process saver({Saver()}, kwin.Environment());
    const auto [lastWithout, first] = FirstFrame(kwin, desktop);
    const pid_t pid = ChildNamed("blinkorb");
    const Ending saverEnding(pid);

    const auto [firstAt, firstTick] = Reading(kwin, desktop, start, start + FIRST_READING);
    const Clock::time_point quietFrom = Clock::now();
    const ProcessorTime kwinFrom = ProcessorTimeSoFar(compositor);
    const ProcessorTime saverFrom = ProcessorTimeSoFar(pid);
    std::this_thread::sleep_until(start + SECOND_READING);
    const ProcessorTime kwinTo = ProcessorTimeSoFar(compositor);
    const ProcessorTime saverTo = ProcessorTimeSoFar(pid);
    const Clock::time_point quietTo = Clock::now();
    const auto [secondAt, secondTick] = Reading(kwin, desktop, start, start + SECOND_READING);

    std::this_thread::sleep_until(start + RUN);
    const double peak = PeakMemoryMiB(pid);
    const ProcessorTime used = ProcessorTimeSoFar(pid);
    const Clock::time_point usedAt = Clock::now();
    // Through KWin's fake input, which returns once KWin has handled it.
    const Clock::time_point keyAt = Clock::now();
    kwin.Key(KEY_Q, true);
    const std::optional<Clock::time_point> exitAt = saverEnding.Wait(test::PATIENCE);
    kwin.Key(KEY_Q, false);
    if (!exitAt)
        throw std::runtime_error("the program did not end on a key");
    const std::optional<int> status = saver.WaitForExit();

    // A second run, ended by a left click.
    kwin.MoveTo(WIDTH / 3, HEIGHT / 3);
    test::Process clicked({Saver()}, kwin.Environment());
    FirstFrame(kwin, desktop);
    const Ending clickedEnding(ChildNamed("blinkorb"));
    std::this_thread::sleep_for(BEFORE_CLICK);
    const Clock::time_point clickAt = Clock::now();
    kwin.Button(BTN_LEFT, true);
    const std::optional<Clock::time_point> clickExitAt = clickedEnding.Wait(test::PATIENCE);
    kwin.Button(BTN_LEFT, false);
    const std::optional<int> clickedStatus = clicked.WaitForExit();
    if (!clickExitAt)
        throw std::runtime_error("the program did not end on a left click");

    const double rate = (secondTick - firstTick) / Seconds(secondAt - firstAt).count();
    // The saver's count starts at zero with the process.
    const auto [saverLoad, saverTicked] = Load({}, used, usedAt - start);
    // Between the readings the program only ticks, and nothing else asks
    // the compositor for anything.
    const auto [steadyLoad, steadyTicked] = Load(saverFrom, saverTo, quietTo - quietFrom);
    const auto [kwinLoad, kwinTicked] = Load(kwinFrom, kwinTo, quietTo - quietFrom);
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
    Row("KWin CPU, between the readings", Format("%.2f %%", kwinLoad), "", std::nullopt);
    Row("first frame after start", Format("%.1f ms", firstFrame), "<= 500 ms", firstFrame <= 500);
    Row("exit after key", Format("%.1f ms", exitAfterKey), "<= 20 ms", exitAfterKey <= 20);
    Row("exit after left click", Format("%.1f ms", exitAfterClick), "<= 20 ms",
        exitAfterClick <= 20);
    Row("peak memory (VmHWM)", Format("%.2f MiB", peak), "<= 16 MiB", peak <= 16);
    if (!x11)
        std::printf("  no figures of the X11 saver to compare with: run through kwin_bench.sh\n");
    std::printf("  the first frame: by when a screenshot of the centre showed the figure's first "
                "pixels;\n  the last screenshot without them was asked for at %.1f ms\n",
                Milliseconds(lastWithout - start).count());
    std::printf("  the key and the click: from sending the press through KWin's fake input\n");
    std::printf("  from utime+stime, in 10 ms steps: saver %.2f %% (%.2f %% between the "
                "readings), KWin %.2f %%\n",
                saverTicked, steadyTicked, kwinTicked);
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
        std::fprintf(stderr, "usage: kwin_bench [X11-WHOLE-RUN-CPU X11-STEADY-CPU]\n");
        return 2;
    }
    if (const std::string why = kwintest::Unavailable(); !why.empty()) {
        std::fprintf(stderr, "kwin_bench: %s\n", why.c_str());
        return 1;
    }
    try {
        return Run(x11);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kwin_bench: %s\n", e.what());
        return 1;
    }
}
