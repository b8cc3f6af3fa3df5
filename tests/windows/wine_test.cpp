// The Windows builds under Wine, the 32-bit one first: the program on an X
// server of its own as a user meets it, the rasteriser against Wine's GDI,
// and the figure's motion against the Linux build's. All share the one Wine
// prefix made for the test run (wine_prefix.sh), one test at a time.

#include "figure/figure.h"
#include "platform/raster/geometry.h"
#include "tests/support/span_surface.h"

// Before any X header: X.h defines None, a name gtest uses.
#include <gtest/gtest.h>

#include "tests/support/pictures.h"
#include "tests/support/x11_harness.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using test::Duration;
using test::Eventually;
using test::Process;
using x11test::Client;
using x11test::Server;

// Wine starts slowly, more so on a busy machine.
constexpr Duration PATIENCE{90'000};
// How long a program that should go on running is watched.
constexpr Duration WATCH{2'000};
// Mouse moves close together reach a program as one WM_MOUSEMOVE, under Wine
// as on Windows: each is given this long to arrive on its own.
constexpr Duration MOVE_APART{1'000};
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

Process::Environment WineEnvironment(const std::string& display)
{
    return {{"WINEPREFIX", WINE_PREFIX}, {"WINEDEBUG", "-all"}, {"DISPLAY", display}};
}

std::unique_ptr<Process> StartWine(const std::string& display, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), "wine");
    return std::make_unique<Process>(argv, WineEnvironment(display));
}

// Every line of a program's output, without the carriage returns that
// Windows puts before line ends; nullopt if it does not end in time.
std::optional<std::vector<std::string>> Output(Process& process)
{
    while (process.ReadLine(PATIENCE)) {
    }
    if (process.WaitForExit(PATIENCE) != 0)
        return std::nullopt;
    std::vector<std::string> lines = process.Lines();
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    return lines;
}

// One of the Windows builds: its architecture and where it was built.
struct WindowsBuild {
    const char* architecture;
    const char* directory;
    bool is32Bit;
};

const WindowsBuild I686{"i686", WINDOWS_BUILD_I686, true};
const WindowsBuild X86_64{"x86_64", WINDOWS_BUILD_X86_64, false};

// Why 32-bit Windows programs cannot run here, if they cannot: 32-bit Wine
// is missing, or the machine does not run 32-bit x86 code, which its loader
// is.
std::optional<std::string> Wine32Missing()
{
    if (!std::filesystem::exists(WINE32_LOADER))
        return "wine32 is not installed: no " WINE32_LOADER " (scripts/install-deps installs it)";
    Process loader({WINE32_LOADER, "--version"});
    if (!loader.ReadLine(PATIENCE) || loader.WaitForExit(PATIENCE) != 0)
        return "this machine does not run 32-bit x86 code: " WINE32_LOADER " --version failed";
    return std::nullopt;
}

class WineTest : public testing::TestWithParam<WindowsBuild> {
protected:
    void SetUp() override
    {
        if (GetParam().is32Bit)
            if (const auto missing = Wine32Missing())
                GTEST_SKIP() << *missing;
    }

    // Nothing of one test's Wine outlives it, to meet the next test's X
    // server.
    void TearDown() override
    {
        Process kill({"wineserver", "-k"}, WineEnvironment(server_.Name()));
        kill.WaitForExit(PATIENCE);
        Process wait({"wineserver", "-w"}, WineEnvironment(server_.Name()));
        wait.WaitForExit(PATIENCE);
    }

    // A program of the build under test, by its path in the build.
    static std::string Program(const std::string& path)
    {
        return std::string(GetParam().directory) + "/" + path;
    }

    Server server_{WIDTH, HEIGHT};
};

std::string ArchitectureName(const testing::TestParamInfo<WindowsBuild>& info)
{
    return info.param.architecture;
}

// ---------------------------------------------------------------------------
// The program

// The pixels of a figure at some tick: the whole figure as drawn, and its
// disc alone.
struct FigurePixels {
    raster::Picture figure{WIDTH, HEIGHT};
    raster::Picture disc{WIDTH, HEIGHT};
};

FigurePixels Draw(const figure::FigureState& state)
{
    constexpr std::int32_t r = figure::FIGURE_RADIUS;
    FigurePixels pixels;
    test::SpanSurface figure(pixels.figure, pixels.figure.Bounds());
    figure.SetInvertMode();
    figure::DrawFigure(figure, state.m_nCurX - r, state.m_nCurY - r, state.m_nCurX + r,
                       state.m_nCurY + r, state.m_dAngle);
    test::SpanSurface disc(pixels.disc, pixels.disc.Bounds());
    disc.SetInvertMode();
    disc.Ellipse(state.m_nCurX - r, state.m_nCurY - r, state.m_nCurX + r, state.m_nCurY + r);
    return pixels;
}

bool OnDisc(const raster::Picture& disc, std::int32_t x, std::int32_t y)
{
    return x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT && disc.At(x, y) != 0;
}

// Within a pixel of the disc's outline: the disc's pixels with a neighbour
// off it, and their neighbours.
bool NearOutline(const raster::Picture& disc, std::int32_t x, std::int32_t y)
{
    for (std::int32_t ny = y - 1; ny <= y + 1; ++ny)
        for (std::int32_t nx = x - 1; nx <= x + 1; ++nx)
            if (OnDisc(disc, nx, ny) && (!OnDisc(disc, nx - 1, ny) || !OnDisc(disc, nx + 1, ny) ||
                                         !OnDisc(disc, nx, ny - 1) || !OnDisc(disc, nx, ny + 1)))
                return true;
    return false;
}

// Whether the screen shows the desktop with the figure of some tick
// inverted on it. Drawn straight on its X window, Wine has the X server draw
// the disc: its brush and then its pen, in inverting mode, so that the
// outline is inverted twice and the disc shows a pixel smaller than GDI
// covers, and the X server's outline strays from GDI's by a pixel on the
// diagonals; drawn in a surface of its own, Wine's rasteriser may stray from
// ours on the outline too. So pixels within a pixel of the outline may differ
// from our rasteriser's figure; everything else, arms included, must match
// exactly.
testing::AssertionResult ShowsAFigure(const raster::Picture& shot, const raster::Picture& desktop)
{
    std::int32_t left = WIDTH, top = HEIGHT, right = -1, bottom = -1;
    std::size_t changed = 0, notInverted = 0;
    for (std::int32_t y = 0; y < HEIGHT; ++y)
        for (std::int32_t x = 0; x < WIDTH; ++x) {
            if (test::SameOnScreen(shot.At(x, y), desktop.At(x, y)))
                continue;
            ++changed;
            notInverted += !test::SameOnScreen(shot.At(x, y), ~desktop.At(x, y));
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    if (notInverted > 0)
        return testing::AssertionFailure() << changed << " pixels differ from the desktop, "
                                           << notInverted << " of them not inverted";
    if (right < 0)
        return testing::AssertionFailure() << "nothing inverted";

    // The ticks whose figure's box holds everything inverted, in a run far
    // longer than any test's.
    constexpr std::int32_t r = figure::FIGURE_RADIUS;
    figure::FigureState state;
    state.Start(WIDTH, HEIGHT);
    std::size_t candidates = 0, fewestOff = std::size_t(-1);
    for (int tick = 0; tick <= 100'000; ++tick) {
        if (tick > 0)
            state.Tick([] { return WIDTH; }, [] { return HEIGHT; });
        if (left < state.m_nCurX - r || right > state.m_nCurX + r || top < state.m_nCurY - r ||
            bottom > state.m_nCurY + r)
            continue;
        ++candidates;
        const FigurePixels pixels = Draw(state);
        std::size_t off = 0;
        for (std::int32_t y = top - 1; y <= bottom + 1; ++y)
            for (std::int32_t x = left - 1; x <= right + 1; ++x) {
                if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT)
                    continue;
                const bool inverted = !test::SameOnScreen(shot.At(x, y), desktop.At(x, y));
                if (inverted != (pixels.figure.At(x, y) != 0) && !NearOutline(pixels.disc, x, y))
                    ++off;
            }
        if (off == 0)
            return testing::AssertionSuccess();
        fewestOff = std::min(fewestOff, off);
    }
    return testing::AssertionFailure()
           << "inverted box (" << left << "," << top << ")-(" << right << "," << bottom
           << "): " << candidates << " ticks place the figure there, the closest has " << fewestOff
           << " pixels off its outline that differ";
}

// The wallpaper as wallpaper setters leave it: a pixmap that outlives the
// connection that made it, named by the root's _XROOTPMAP_ID and
// ESETROOT_PMAP_ID, and the root's background.
void SetWallpaper(const std::string& display, const raster::Picture& picture)
{
    Client setter(display);
    ::Display* const d = setter.Get();
    XSetCloseDownMode(d, RetainPermanent);
    // The root shows picture now, as nothing is mapped yet.
    setter.SetDesktop(picture);
    const Pixmap wallpaper =
        XCreatePixmap(d, setter.Root(), WIDTH, HEIGHT, unsigned(DefaultDepth(d, DefaultScreen(d))));
    XCopyArea(d, setter.Root(), wallpaper, DefaultGC(d, DefaultScreen(d)), 0, 0, WIDTH, HEIGHT, 0,
              0);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(d, setter.Root(), XInternAtom(d, name, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&wallpaper), 1);
    XSetWindowBackgroundPixmap(d, setter.Root(), wallpaper);
    XClearWindow(d, setter.Root());
    XSync(d, False);
}

// Another program's window, which the X server fills: it shows the
// wallpaper of another place, so none of its pixels is what the wallpaper
// shows beneath it.
struct OtherWindow {
    ::Window window;
    raster::Picture desktop; // as the screen shows it with the window
};

OtherWindow ShowOtherWindow(Client& client, const raster::Picture& wallpaper)
{
    constexpr XRectangle area{150, 100, 300, 200};
    constexpr int SHIFT = 67; // where it takes its picture from, down and right
    ::Display* const d = client.Get();
    const ::Window window =
        client.CreateWindow(client.Root(), area.x, area.y, area.width, area.height, false, false);
    const Pixmap picture = XCreatePixmap(d, window, area.width, area.height,
                                         unsigned(DefaultDepth(d, DefaultScreen(d))));
    XCopyArea(d, client.Root(), picture, DefaultGC(d, DefaultScreen(d)), area.x + SHIFT,
              area.y + SHIFT, area.width, area.height, 0, 0);
    XSetWindowBackgroundPixmap(d, window, picture);
    XFreePixmap(d, picture);
    XMapWindow(d, window);
    XSync(d, False);

    raster::Picture desktop = wallpaper;
    for (std::int32_t y = area.y; y < area.y + area.height; ++y)
        for (std::int32_t x = area.x; x < area.x + area.width; ++x)
            desktop.At(x, y) = wallpaper.At(x + SHIFT, y + SHIFT);
    return {window, std::move(desktop)};
}

class WineSaverTest : public WineTest {
protected:
    void SetUp() override
    {
        WineTest::SetUp();
        if (IsSkipped())
            return;
        SetWallpaper(server_.Name(), wallpaper_);
        UseClientSideGraphics(true);
    }

    // Client-side graphics, Wine's default: each window draws in a surface
    // of its own that starts black, as on Windows' composed desktops. Off,
    // Wine draws straight on the X window, which shows what lies under it.
    // Set by every test, as the tests share the one prefix.
    void UseClientSideGraphics(bool on)
    {
        const auto reg = StartWine(
            server_.Name(), {"reg", "add", R"(HKCU\Software\Wine\X11 Driver)", "/v",
                             "ClientSideGraphics", "/t", "REG_SZ", "/d", on ? "Y" : "N", "/f"});
        EXPECT_EQ(reg->WaitForExit(PATIENCE), 0) << reg->Errors();
    }

    // Starts the program and waits until its figure shows over desktop.
    std::unique_ptr<Process> Start(const raster::Picture& desktop)
    {
        auto saver = StartWine(server_.Name(), {Program("Blinkorb.exe")});
        EXPECT_TRUE(Eventually(
            [&] {
                return test::DifferingOnScreen(client_.Screenshot(), desktop) > 0 ||
                       saver->WaitForExit(Duration(0));
            },
            PATIENCE))
            << "no figure on the screen";
        return saver;
    }

    std::unique_ptr<Process> Start() { return Start(wallpaper_); }

    const raster::Picture wallpaper_ = test::Pattern(WIDTH, HEIGHT);
    Client client_{server_.Name()};
};

TEST_P(WineSaverTest, ScreenShowsTheDesktopWithOneFigureInverted)
{
    struct Case {
        const char* name;
        bool clientSideGraphics;
        bool otherWindow;
    };
    const Case cases[] = {
        {"own surfaces, over the wallpaper", true, false},
        {"own surfaces, over another program's window", true, true},
        {"drawn straight, over the wallpaper", false, false},
        {"drawn straight, over another program's window", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseClientSideGraphics(c.clientSideGraphics);
        const std::optional<OtherWindow> other =
            c.otherWindow ? std::optional(ShowOtherWindow(client_, wallpaper_)) : std::nullopt;
        const raster::Picture& desktop = other ? other->desktop : wallpaper_;
        ASSERT_TRUE(test::SameOnScreen(client_.Screenshot(), desktop));

        const auto saver = Start(desktop);
        // A screenshot may fall between un-drawing one figure and drawing
        // the next.
        testing::AssertionResult shown = testing::AssertionFailure();
        EXPECT_TRUE(Eventually(
            [&] { return bool(shown = ShowsAFigure(client_.Screenshot(), desktop)); }, PATIENCE))
            << shown.message();

        client_.Type(XK_Escape);
        EXPECT_EQ(saver->WaitForExit(PATIENCE), 0) << saver->Errors();
        raster::Picture shot = client_.Screenshot();
        EXPECT_TRUE(Eventually([&] {
            return test::DifferingOnScreen(shot = client_.Screenshot(), desktop) == 0;
        })) << "the window left "
            << test::DifferingOnScreen(shot, desktop) << " pixels behind";
        if (other)
            XDestroyWindow(client_.Get(), other->window);
    }
}

// A user's input through XTest, each move given time to arrive on its own.
class WineInput final : public x11test::ClientInput {
public:
    using ClientInput::ClientInput;
    void Move() override
    {
        ClientInput::Move();
        std::this_thread::sleep_for(MOVE_APART);
    }
};

TEST_P(WineSaverTest, WhatEndsItOrAFourthMoveEndsItWithStatusZero)
{
    for (const test::InputCase& c : test::ENDING_INPUT) {
        SCOPED_TRACE(c.name);
        WineInput input(client_, 100, 100);
        const auto saver = Start();
        c.give(input);
        EXPECT_EQ(saver->WaitForExit(PATIENCE), 0) << saver->Errors();
    }

    SCOPED_TRACE(test::FOURTH_MOVE.name);
    WineInput input(client_, 100, 100);
    const auto saver = Start();
    // The window system mostly sends a move of its own once the window is
    // under the pointer, but not every time: the user's third move is then
    // the fourth, or else the user's fourth is.
    input.Move();
    input.Move();
    EXPECT_FALSE(saver->WaitForExit(WATCH)) << "ended before the last move";
    input.Move();
    if (!saver->WaitForExit(WATCH))
        test::FOURTH_MOVE.give(input);
    EXPECT_EQ(saver->WaitForExit(PATIENCE), 0) << saver->Errors();
}

TEST_P(WineSaverTest, SecondCopyEndsAtOnceWithStatusZero)
{
    const auto first = Start();
    const auto second = StartWine(server_.Name(), {Program("Blinkorb.exe")});
    EXPECT_EQ(second->WaitForExit(PATIENCE), 0) << second->Errors();
    EXPECT_FALSE(first->WaitForExit(WATCH)) << "the first copy ended too";
    client_.Type(XK_Escape);
    EXPECT_EQ(first->WaitForExit(PATIENCE), 0) << first->Errors();
}

// ---------------------------------------------------------------------------
// Our code built for Windows

TEST_P(WineTest, RasteriserCoversWhatGdiCovers)
{
    const auto conformance =
        StartWine(server_.Name(), {Program("tests/windows/gdi_conformance.exe")});
    const auto lines = Output(*conformance);
    ASSERT_TRUE(lines) << testing::PrintToString(conformance->Lines());
    ASSERT_FALSE(lines->empty());
    EXPECT_NE(lines->back().find(" passed, 0 failed"), std::string::npos);
}

TEST_P(WineTest, FigureMovesAndIsDrawnBitForBitAsOnLinux)
{
    Process native({FIGURE_TRACE});
    const auto windows = StartWine(server_.Name(), {Program("tests/windows/figure_trace.exe")});
    const auto expected = Output(native);
    const auto got = Output(*windows);
    ASSERT_TRUE(expected) << native.Errors();
    ASSERT_TRUE(got) << windows->Errors();
    const auto [differs, _] =
        std::mismatch(got->begin(), got->end(), expected->begin(), expected->end());
    EXPECT_EQ(got->size(), expected->size());
    if (differs != got->end())
        ADD_FAILURE() << "line " << (differs - got->begin() + 1) << " differs: " << *differs;
}

INSTANTIATE_TEST_SUITE_P(, WineSaverTest, testing::Values(I686, X86_64), ArchitectureName);
INSTANTIATE_TEST_SUITE_P(, WineTest, testing::Values(I686, X86_64), ArchitectureName);

} // namespace
