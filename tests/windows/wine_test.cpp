// The Windows builds under Wine, the 32-bit one first: the program on an X
// server of its own as a user meets it, the rasteriser against Wine's GDI,
// and the figure's motion against the Linux build's. All share the one Wine
// prefix made for the test run (wine_prefix.sh), one test at a time.

// Before any X header: X.h defines None, a name gtest uses.
#include "tests/windows/wine_support.h"

#include "tests/support/pictures.h"
#include "tests/support/x11_harness.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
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
using winetest::HEIGHT;
using winetest::PATIENCE;
using winetest::SetWallpaper;
using winetest::ShowsAFigure;
using winetest::WIDTH;
using winetest::Wine32Missing;
using x11test::Client;
using x11test::Server;

// How long a program that should go on running is watched.
constexpr Duration WATCH{2'000};
// Mouse moves close together reach a program as one WM_MOUSEMOVE, under Wine
// as on Windows: each is given this long to arrive on its own.
constexpr Duration MOVE_APART{1'000};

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

// Nothing of one test's Wine outlives it, to meet the next test's X server.
void EndWine(const std::string& display)
{
    Process kill({"wineserver", "-k"}, WineEnvironment(display));
    kill.WaitForExit(PATIENCE);
    Process wait({"wineserver", "-w"}, WineEnvironment(display));
    wait.WaitForExit(PATIENCE);
}

class WineTest : public testing::TestWithParam<WindowsBuild> {
protected:
    void SetUp() override
    {
        if (GetParam().is32Bit)
            if (const auto missing = Wine32Missing())
                GTEST_SKIP() << *missing;
    }

    void TearDown() override { EndWine(server_.Name()); }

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

// Client-side graphics, Wine's default: each window draws in a surface of
// its own that starts black, as on Windows' composed desktops. Off, Wine
// draws straight on the X window, which shows what lies under it. Set by
// every test of the program, as the tests share the one prefix.
void UseClientSideGraphics(const std::string& display, bool on)
{
    const auto reg =
        StartWine(display, {"reg", "add", R"(HKCU\Software\Wine\X11 Driver)", "/v",
                            "ClientSideGraphics", "/t", "REG_SZ", "/d", on ? "Y" : "N", "/f"});
    EXPECT_EQ(reg->WaitForExit(PATIENCE), 0) << reg->Errors();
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

    void UseClientSideGraphics(bool on) { ::UseClientSideGraphics(server_.Name(), on); }

    // Starts the program and waits until its figure shows over desktop.
    std::unique_ptr<Process> Start(const raster::Picture& desktop)
    {
        auto saver = StartWine(server_.Name(), {Program("Blinkorb.scr")});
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
    const auto second = StartWine(server_.Name(), {Program("Blinkorb.scr")});
    EXPECT_EQ(second->WaitForExit(PATIENCE), 0) << second->Errors();
    EXPECT_FALSE(first->WaitForExit(WATCH)) << "the first copy ended too";
    client_.Type(XK_Escape);
    EXPECT_EQ(first->WaitForExit(PATIENCE), 0) << first->Errors();
}

// Both builds on one desktop, as where both are installed: the 32-bit and
// the 64-bit program are copies of one another.
class BothWineBuildsTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = Wine32Missing())
            GTEST_SKIP() << *missing;
        SetWallpaper(server_.Name(), wallpaper_);
        UseClientSideGraphics(server_.Name(), true);
    }

    void TearDown() override { EndWine(server_.Name()); }

    Server server_{WIDTH, HEIGHT};
    Client client_{server_.Name()};
    const raster::Picture wallpaper_ = test::Pattern(WIDTH, HEIGHT);
};

TEST_F(BothWineBuildsTest, OfSixCopiesStartedAtOnceExactlyOneRunsTheOthersEndWithStatusZero)
{
    // Each copy looks for another's window before it shows its own: copies
    // started together may all look before any shows. Not every start meets
    // that moment, hence the trials; few, as Wine starts slowly.
    constexpr int COPIES = 6;
    constexpr int TRIALS = 10;
    for (int trial = 1; trial <= TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::vector<std::unique_ptr<Process>> copies;
        for (int i = 0; i < COPIES; ++i) {
            const WindowsBuild& build = i % 2 == 0 ? I686 : X86_64;
            copies.push_back(
                StartWine(server_.Name(), {std::string(build.directory) + "/Blinkorb.scr"}));
        }

        Process* const running = test::OneLeftRunning(copies, PATIENCE);
        ASSERT_NE(running, nullptr) << "not exactly one copy runs";
        for (const auto& copy : copies)
            if (copy.get() != running) {
                EXPECT_EQ(copy->WaitForExit(PATIENCE), 0) << copy->Errors();
            }
        testing::AssertionResult shown = testing::AssertionFailure();
        EXPECT_TRUE(Eventually(
            [&] { return bool(shown = ShowsAFigure(client_.Screenshot(), wallpaper_)); }, PATIENCE))
            << shown.message();

        client_.Type(XK_Escape);
        ASSERT_EQ(running->WaitForExit(PATIENCE), 0) << running->Errors();
        // The next trial's copies must see the wallpaper alone.
        ASSERT_TRUE(Eventually([&] {
            return test::DifferingOnScreen(client_.Screenshot(), wallpaper_) == 0;
        })) << "the figure stayed on the screen";
    }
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
