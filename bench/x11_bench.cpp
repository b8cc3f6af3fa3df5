// The blinkorb program on a private 1024 x 768 X server for five seconds:
// its tick rate read off the screen, its and the server's processor use, the
// time to its first frame, from a popup's showing to the saver's being above
// it again, and from a key to its exit, and its peak memory, each beside its
// goal. Run through bench/x11_bench.sh.

#include "bench/process_figures.h"
#include "tests/support/figure_search.h"
#include "tests/support/x11_harness.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace bench;

constexpr std::int32_t WIDTH = 1024;
constexpr std::int32_t HEIGHT = 768;
constexpr auto RUN = std::chrono::seconds(5);
// The two frames whose ticks give the rate, as far apart as the run allows
// with the first frame well behind.
constexpr auto FIRST_READING = std::chrono::milliseconds(500);
constexpr auto SECOND_READING = std::chrono::milliseconds(4500);

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// Part of the screen and when the server read it: halfway through the
// request, which takes some milliseconds for the whole screen.
struct Shot {
    raster::Picture picture;
    Clock::time_point at;
};

Shot Grab(const x11test::Client& client, int x, int y, int width, int height)
{
    const Clock::time_point before = Clock::now();
    const std::unique_ptr<XImage, ImageDestroyer> image(XGetImage(
        client.Get(), client.Root(), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap));
    const Clock::time_point after = Clock::now();
    if (!image)
        throw std::runtime_error("XGetImage failed");
    Shot shot{raster::Picture(width, height), before + (after - before) / 2};
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            shot.picture.At(column, row) =
                std::uint32_t(XGetPixel(image.get(), column, row)) & 0xFFFFFF;
    return shot;
}

// The time of the first screenshot, on or after from, that shows one whole
// frame, and that frame's tick.
std::pair<Clock::time_point, int> Reading(const x11test::Client& client,
                                          const raster::Picture& desktop, Clock::time_point start,
                                          Clock::time_point from)
{
    std::this_thread::sleep_until(from);
    while (Clock::now() < from + test::PATIENCE) {
        const Shot shot = Grab(client, 0, 0, WIDTH, HEIGHT);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(shot.at - start);
        if (const std::optional<int> tick =
                test::FindTick(shot.picture, desktop, int(elapsed.count() / 9) + 2))
            return {shot.at, *tick};
    }
    throw std::runtime_error("the screen never showed one whole frame of the run");
}

// When the figure's first pixels appear at the centre of the screen.
Clock::time_point FirstFrame(const x11test::Client& client, const raster::Picture& desktop)
{
    constexpr int reach = figure::FIGURE_RADIUS + 1;
    const int left = WIDTH / 2 - reach, top = HEIGHT / 2 - reach, side = 2 * reach + 1;
    raster::Picture centre(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            centre.At(x, y) = desktop.At(left + x, top + y);
    const Clock::time_point deadline = Clock::now() + test::PATIENCE;
    while (Clock::now() < deadline) {
        const Shot shot = Grab(client, left, top, side, side);
        if (!test::SameOnScreen(shot.picture, centre))
            return shot.at;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    throw std::runtime_error("no figure on the screen");
}

// Maps an override-redirect popup, as a notification shows, and returns how
// long the saver takes to be the uppermost window again, read by polling the
// stacking order; nothing if it is not within the tests' patience.
std::optional<Clock::duration> PopupUnderSaver(x11test::Client& client)
{
    const Clock::time_point shown = Clock::now();
    const ::Window popup = client.CreateWindow(client.Root(), 20, 20, 200, 60, true);
    std::optional<Clock::duration> under;
    while (Clock::now() - shown < test::PATIENCE)
        if (client.TopWindowTitle() == "Blinkorb") {
            under = Clock::now() - shown;
            break;
        }
    XDestroyWindow(client.Get(), popup);
    XSync(client.Get(), False);
    return under;
}

int Run()
{
    std::printf("blinkorb on a %dx%d Xvfb for %lld s; load average %s on %ld processors\n", WIDTH,
                HEIGHT, static_cast<long long>(RUN.count()), LoadAverage().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    x11test::Server server(WIDTH, HEIGHT);
    x11test::Client client(server.Name());
    const raster::Picture desktop = test::Pattern(WIDTH, HEIGHT);
    client.SetDesktop(desktop);
    const pid_t xserver = ChildNamed("Xvfb");

    const Clock::time_point start = Clock::now();
    test::Process saver({BLINKORB}, {{"DISPLAY", server.Name()}});
    const Clock::time_point first = FirstFrame(client, desktop);
    const pid_t pid = ChildNamed("blinkorb");
    const Ending ending(pid);

    const auto [firstAt, firstTick] = Reading(client, desktop, start, start + FIRST_READING);
    const Clock::time_point quietFrom = Clock::now();
    const ProcessorTime serverFrom = ProcessorTimeSoFar(xserver);
    const ProcessorTime saverFrom = ProcessorTimeSoFar(pid);
    std::this_thread::sleep_until(start + SECOND_READING);
    const ProcessorTime serverTo = ProcessorTimeSoFar(xserver);
    const ProcessorTime saverTo = ProcessorTimeSoFar(pid);
    const Clock::time_point quietTo = Clock::now();
    const auto [secondAt, secondTick] = Reading(client, desktop, start, start + SECOND_READING);

    std::this_thread::sleep_until(start + RUN);
    const double peak = PeakMemoryMiB(pid);
    const ProcessorTime used = ProcessorTimeSoFar(pid);
    const std::optional<Clock::duration> popupUnder = PopupUnderSaver(client);
    if (!popupUnder)
        throw std::runtime_error("a popup stayed above the saver");
    const Clock::time_point keyAt = Clock::now();
    client.Key(XK_Escape, true);
    const std::optional<Clock::time_point> exitAt = ending.Wait(test::PATIENCE);
    if (!exitAt)
        throw std::runtime_error("the program did not end on a key");
    client.Key(XK_Escape, false);
    const std::optional<int> status = saver.WaitForExit();

    const double rate = (secondTick - firstTick) / Seconds(secondAt - firstAt).count();
    // The saver's count starts at zero with the process.
    const auto [saverLoad, saverTicked] = Load({}, used, keyAt - start);
    // Between the readings the program only ticks, and nothing else asks
    // the server for anything.
    const auto [steadyLoad, steadyTicked] = Load(saverFrom, saverTo, quietTo - quietFrom);
    const auto [serverLoad, serverTicked] = Load(serverFrom, serverTo, quietTo - quietFrom);
    const double firstFrame = Milliseconds(first - start).count();
    const double exit = Milliseconds(*exitAt - keyAt).count();
    const double raise = Milliseconds(*popupUnder).count();

    std::printf("  %-34s %12s   %-16s\n", "measure", "value", "goal");
    Row("ticks per second", Format("%.2f", rate), "100 +- 1", rate >= 99 && rate <= 101);
    Row("saver CPU, whole run", Format("%.2f %%", saverLoad), "< 1 % of a core", saverLoad < 1);
    Row("saver CPU, between the readings", Format("%.2f %%", steadyLoad), "", std::nullopt);
    Row("X server CPU, between the readings", Format("%.2f %%", serverLoad), "", std::nullopt);
    Row("first frame after start", Format("%.1f ms", firstFrame), "< 50 ms", firstFrame < 50);
    Row("popup under the saver after", Format("%.1f ms", raise), "< 100 ms", raise < 100);
    Row("exit after key", Format("%.1f ms", exit), "< 20 ms", exit < 20);
    Row("peak memory (VmHWM)", Format("%.2f MiB", peak), "< 6 MiB", peak < 6);
    std::printf("  from utime+stime, in 10 ms steps: saver %.2f %% (%.2f %% between the readings), "
                "X server %.2f %%\n",
                saverTicked, steadyTicked, serverTicked);
    std::printf("  ticks %d and %d read %.3f s apart; exit status %s; load average now %s\n",
                firstTick, secondTick, Seconds(secondAt - firstAt).count(),
                status ? std::to_string(*status).c_str() : "none", LoadAverage().c_str());
    if (const std::string errors = saver.Errors(); !errors.empty())
        std::printf("  the program's standard error:\n%s", errors.c_str());
    return status == 0 ? 0 : 1;
}

} // namespace

int main()
{
    try {
        return Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "x11_bench: %s\n", e.what());
        return 1;
    }
}
