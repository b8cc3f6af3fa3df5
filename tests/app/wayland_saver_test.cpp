// The blinkorb program itself on a private headless sway, as a user meets it:
// what the screen shows, what ends it and what does not, another copy or
// another program's window of its title, the cursor, two outputs, a mode
// change, scaled and turned outputs, and the compositor going away; and on a
// compositor that lacks what it needs.

// Before any X header: X.h defines None, a name gtest uses.
#include <gtest/gtest.h>

#include "tests/support/figure_search.h"
#include "tests/support/wayland_harness.h"
#include "tests/support/x11_harness.h"

#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using test::Duration;
using test::Eventually;
using test::Process;
using waylandtest::HEIGHT;
using waylandtest::Pointer;
using waylandtest::Sway;
using waylandtest::WIDTH;
using Button = waylandtest::Pointer::Button;
using Clock = std::chrono::steady_clock;

std::unique_ptr<Process> Launch(const Process::Environment& environment)
{
    return std::make_unique<Process>(std::vector<std::string>{BLINKORB}, environment);
}

raster::Picture TopLeft(const raster::Picture& picture, std::int32_t width, std::int32_t height)
{
    raster::Picture part(width, height);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            part.At(x, y) = picture.At(x, y);
    return part;
}

// Whether stderr holds one line of the program's own, and nothing else.
bool OneLine(const std::string& errors)
{
    return errors.starts_with("blinkorb: ") && errors.find('\n') == errors.size() - 1;
}

// An output's mode, scale and turn, as sway's output command takes them.
struct Shape {
    const char* name;
    std::string scale;
    std::string transform;
    std::int32_t width = WIDTH, height = HEIGHT;

    // grim scales its picture of an output of a fractional scale.
    bool Fractional() const { return scale.find('.') != std::string::npos; }
    // Its pixels as it shows them.
    std::pair<std::int32_t, std::int32_t> Size() const
    {
        if (transform.ends_with("90") || transform.ends_with("270"))
            return {height, width};
        return {width, height};
    }
};

// A fractional scale with a whole logical size: else the compositor, which
// tells clients no more than that size, stretches their pictures by a part of
// a pixel to fill the output, and nothing can be exact.
constexpr std::int32_t WIDTH_AT_1_5 = 1200, HEIGHT_AT_1_5 = 900;

const Shape AS_IT_IS{"scale 1", "1", "normal"};
const Shape SCALE_1_5{"scale 1.5", "1.5", "normal", WIDTH_AT_1_5, HEIGHT_AT_1_5};
const Shape SCALE_1_OF_THAT_SIZE{"scale 1", "1", "normal", WIDTH_AT_1_5, HEIGHT_AT_1_5};
const Shape SCALE_2{"scale 2", "2", "normal"};
const Shape TURNED_90{"turned 90°", "1", "90"};
const Shape TURNED_180{"turned 180°", "1", "180"};
const Shape TURNED_270{"turned 270°", "1", "270"};
const Shape SCALE_2_TURNED_90{"scale 2 and turned 90°", "2", "90"};
const Shape FLIPPED{"flipped", "1", "flipped"};
const Shape FLIPPED_90{"flipped and turned 90°", "1", "flipped-90"};
const Shape FLIPPED_180{"flipped and turned 180°", "1", "flipped-180"};
const Shape FLIPPED_270{"flipped and turned 270°", "1", "flipped-270"};

// Whether the saver started at `started` comes to show one figure of its run
// over the desktop on the X server.
bool ShowsOnX11(x11test::Client& client, const raster::Picture& desktop, Clock::time_point started)
{
    return Eventually([&] {
        const auto elapsed = std::chrono::duration_cast<Duration>(Clock::now() - started);
        return test::FindTick(client.Screenshot(), desktop, int(elapsed.count() / 9) + 2)
            .has_value();
    });
}

bool OneColour(const raster::Picture& picture)
{
    for (std::int32_t y = 0; y < picture.Height(); ++y)
        for (std::int32_t x = 0; x < picture.Width(); ++x)
            if (picture.At(x, y) != picture.At(0, 0))
                return false;
    return true;
}

// How long the program waits for a compositor's answer before it gives up on
// it, and a test's patience on top.
constexpr Duration ANSWER_PATIENCE = Duration(10'000) + test::PATIENCE;

// A compositor that takes connections and never answers: a socket of its
// own folder, listening.
class SilentCompositor {
public:
    static constexpr const char* NAME = "wayland-silent";

    SilentCompositor() : listening_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder_.Path() / NAME).string();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (listening_ < 0 ||
            bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listening_, 8) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }
    SilentCompositor(const SilentCompositor&) = delete;
    SilentCompositor& operator=(const SilentCompositor&) = delete;
    ~SilentCompositor()
    {
        for (const int client : clients_)
            close(client);
        close(listening_);
    }

    Process::Environment Environment() const
    {
        return {{"WAYLAND_DISPLAY", NAME},
                {"XDG_RUNTIME_DIR", folder_.Path().string()},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_SOCKET", std::nullopt}};
    }

    // Takes a client's connection and keeps it open; false if none came.
    bool Accept()
    {
        return Eventually([&] {
            const int client = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                clients_.push_back(client);
            return client >= 0;
        });
    }

private:
    const waylandtest::Folder folder_;
    const int listening_;
    std::vector<int> clients_;
};

// What the saver says as it leaves the screen to a locker.
const std::string LOCKED = "blinkorb: the session is locked on the Wayland compositor "
                           "\"wayland-1\": leaving the screen to the locker\n";
// A locker's screen, in swaylock's --color 00ff00.
const raster::Picture GREEN(WIDTH, HEIGHT, 0x00FF00);

class WaylandSaverTest : public testing::Test {
protected:
    // Starts the saver and waits for its figure on the output: by then its
    // surface is shown and has the keyboard.
    void Start(const std::string& output = "HEADLESS-1")
    {
        started_ = Clock::now();
        saver_ = Launch(sway_.Environment());
        // A saver that ends has failed at once.
        bool shown = false;
        Eventually([&] {
            return (shown = ShownTick(output).has_value()) ||
                   saver_->WaitForExit(Duration(0)).has_value();
        });
        ASSERT_TRUE(shown) << "no figure of the run on the screen; " << saver_->Errors();
    }

    // The tick whose frame the output shows, if it shows exactly one over the
    // background. Ticks are 10 ms apart and never early, so the search ends a
    // little past the time elapsed.
    std::optional<int> ShownTick(const std::string& output = "HEADLESS-1") const
    {
        const auto elapsed = std::chrono::duration_cast<Duration>(Clock::now() - started_);
        return test::FindTick(Screenshot(output), background_, int(elapsed.count() / 9) + 2);
    }

    // What an output shows, in its pixels as it shows them, without the
    // cursor.
    raster::Picture Screenshot(const std::string& output = "HEADLESS-1") const
    {
        // Outputs of a fractional scale are not turned here: the mode's
        // pixels are those shown.
        if (shape_.Fractional() && output == "HEADLESS-1")
            return waylandtest::Screencopy(sway_.Where()).CaptureMode().picture;
        return sway_.Screenshot(output);
    }

    // Gives the first output that shape, and returns its size in the
    // layout, as a pointer moves over it.
    std::pair<int, int> SetShape(const Shape& shape)
    {
        shape_ = shape;
        sway_.Message({"output", "HEADLESS-1", "mode",
                       std::to_string(shape.width) + "x" + std::to_string(shape.height), "scale",
                       shape.scale, "transform", shape.transform});
        const std::string outputs = sway_.Message({"-t", "get_outputs", "-r"});
        static const std::regex RECT(R"("rect":\s*\{\s*"x":\s*-?\d+,\s*"y":\s*-?\d+,)"
                                     R"(\s*"width":\s*(\d+),\s*"height":\s*(\d+))");
        std::smatch rect;
        if (!std::regex_search(outputs, rect, RECT))
            throw std::runtime_error("sway tells no output's size: " + outputs);
        return {std::stoi(rect[1]), std::stoi(rect[2])};
    }

    // What the output shows once sway has drawn the wallpaper again for its
    // shape: the same for a second on end, as it is not while the wallpaper
    // is drawn anew, and not of one colour, as before it is.
    raster::Picture SettledDesktop()
    {
        constexpr Duration STILL{1000};
        const auto [width, height] = shape_.Size();
        raster::Picture shot(width, height);
        EXPECT_TRUE(Eventually([&] {
            shot = Screenshot();
            if (shot.Width() != width || shot.Height() != height || OneColour(shot))
                return false;
            for (const auto since = Clock::now(); Clock::now() - since < STILL;)
                if (Screenshot() != shot)
                    return false;
            return true;
        })) << "the output does not settle to the wallpaper";
        return shot;
    }

    // A pointer at rest, whose cursor sway has hidden, for a layout of that
    // size. The seat must hide a resting cursor already.
    std::unique_ptr<Pointer> RestingPointer(std::pair<int, int> layout)
    {
        auto pointer = std::make_unique<Pointer>(sway_.Where(), layout.first, layout.second);
        pointer->MoveTo(layout.first / 3, layout.second / 3);
        EXPECT_TRUE(Eventually([&] { return Screenshot() == background_; }))
            << "the cursor does not hide";
        return pointer;
    }

    // Moves the pointer three times near the layout's far corner, where a
    // position taken in the wrong units falls off the screen, then ends the
    // saver there with a click or a fourth move.
    void EndInTheFarCorner(Pointer& pointer, std::pair<int, int> layout, bool click)
    {
        const auto [right, bottom] = layout;
        pointer.MoveTo(right - 2, bottom - 2);
        pointer.MoveTo(right - 1, bottom - 2);
        pointer.MoveTo(right - 1, bottom - 1);
        ASSERT_TRUE(Running()) << "three moves ended it";
        if (click)
            pointer.Click(Button::Left);
        else
            pointer.MoveTo(right - 2, bottom - 1);
        EXPECT_EQ(saver_->WaitForExit(), 0)
            << (click ? "a click" : "a fourth move") << " in the far corner did not end it";
        EXPECT_EQ(saver_->Errors(), "");
    }

    // Whether the figure moves on: two frames some ticks apart.
    bool Animates(const std::string& output = "HEADLESS-1") const
    {
        std::optional<int> earlier, later;
        return Eventually([&] { return (earlier = ShownTick(output)).has_value(); }) &&
               Eventually(
                   [&] { return (later = ShownTick(output)).has_value() && *later > *earlier; });
    }

    // Whether it still runs once it has surely handled what came before: it
    // reads what has come before each frame it paints, so a frame two ticks
    // past the one on the screen now was painted after that.
    bool Running() const
    {
        std::optional<int> now, later;
        return Eventually([&] { return (now = ShownTick()).has_value(); }) && Eventually([&] {
                   return (later = ShownTick()).has_value() && *later >= *now + 2;
               }) &&
               !saver_->WaitForExit(Duration(0)).has_value();
    }

    // A pointer whose cursor sway hides once it rests. The headless output
    // draws the cursor into its picture, screencopy's too, so a cursor
    // showing when the saver starts would stay in its picture of the screen;
    // for tests of input, not of the cursor.
    std::unique_ptr<Pointer> RestingPointer()
    {
        // Before the pointer comes: a change of the seat's settings takes
        // the test's virtual pointers off it.
        sway_.Message({"seat", "seat0", "hide_cursor", "100"});
        auto pointer = std::make_unique<Pointer>(sway_.Where());
        pointer->MoveTo(WIDTH / 3, HEIGHT / 3);
        EXPECT_TRUE(Eventually([&] { return sway_.Screenshot() == wallpaper_; }))
            << "the cursor does not hide";
        return pointer;
    }

    // Whether a screenshot of the output, grown from what the saver took at
    // the start to a size that shows its top-left width x height part, shows
    // one figure alone reaching beyond that part, over the band the saver
    // took.
    bool FigureShowsAloneInTheBandBeyond(std::int32_t width, std::int32_t height)
    {
        const auto [shownWidth, shownHeight] = shape_.Size();
        const raster::Picture part = TopLeft(background_, width, height);
        std::optional<raster::Picture> background;
        return Eventually([&] {
            raster::Picture shot = Screenshot();
            if (shot.Width() != shownWidth || shot.Height() != shownHeight)
                return false;
            const std::optional<raster::Rect> inPart =
                test::OneFigure(TopLeft(shot, width, height), part);
            if (inPart && inPart->right < width - 1 && inPart->bottom < height - 1) {
                for (std::int32_t y = 0; y < height; ++y)
                    for (std::int32_t x = 0; x < width; ++x)
                        shot.At(x, y) = part.At(x, y);
                background = std::move(shot);
                return false;
            }
            const std::optional<raster::Rect> figure =
                background ? test::OneFigure(shot, *background) : std::nullopt;
            return figure && (figure->right > width || figure->bottom > height);
        });
    }

    // Ends it with a key, as a user does, and checks that it went quietly.
    void End()
    {
        sway_.Type("Escape");
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
    }

    const raster::Picture wallpaper_ = test::Pattern(WIDTH, HEIGHT);
    Shape shape_ = AS_IT_IS;
    // What the output shows without the saver: the wallpaper, and any window
    // a test shows on it.
    raster::Picture background_ = wallpaper_;
    Sway sway_{wallpaper_};
    Clock::time_point started_;
    std::unique_ptr<Process> saver_;
};

TEST_F(WaylandSaverTest, ShowsTheWallpaperWithOneFigureOfTheRunMovingOverItAndLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::optional<int> tick;
    EXPECT_TRUE(Eventually([&] { return (tick = ShownTick()).has_value(); }))
        << "the screen is not the wallpaper with exactly one figure of the run";
    EXPECT_GT(tick.value_or(0), 0) << "the figure has not moved after a second";
    EXPECT_TRUE(Animates());

    End();
    EXPECT_TRUE(Eventually([&] { return sway_.Screenshot() == wallpaper_; }))
        << "the figure stayed on the screen";
}

TEST_F(WaylandSaverTest, WhatEndsItEndsItWithStatusZero)
{
    struct Case {
        std::string name;
        std::function<void(std::unique_ptr<Pointer>&)> act;
    };
    std::vector<Case> cases;
    for (const test::InputCase& c : test::ENDING_INPUT)
        cases.push_back({c.name, [&, give = c.give](std::unique_ptr<Pointer>& p) {
                             waylandtest::SeatInput input(sway_, *p);
                             give(input);
                         }});
    // A pointer that comes while the saver runs, as a mouse plugged in, and
    // sway's own seat.
    cases.push_back({"left click of a pointer that comes later", [&](std::unique_ptr<Pointer>& p) {
                         p = std::make_unique<Pointer>(sway_.Where());
                         p->MoveTo(WIDTH / 2, HEIGHT / 2);
                         p->Click(Button::Left);
                     }});
    cases.push_back({"left click through sway's seat", [&](std::unique_ptr<Pointer>&) {
                         sway_.Message({"seat", "-", "cursor", "press", "button1"});
                         sway_.Message({"seat", "-", "cursor", "release", "button1"});
                     }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Pointer> pointer = RestingPointer();
        ASSERT_NO_FATAL_FAILURE(Start());
        c.act(pointer);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
    }
}

TEST_F(WaylandSaverTest, WhatLeavesItRunningDoesThenAFourthMoveEndsIt)
{
    const std::unique_ptr<Pointer> pointer = RestingPointer();
    waylandtest::SeatInput input(sway_, *pointer);
    // What is held down as the saver takes the seat is let go while it runs.
    // A key is let go after a time of its own: if the saver took longer than
    // that to show, the run tested nothing, and is made again holding the
    // key longer.
    for (Duration hold{3'000};; hold *= 2) {
        input.HoldKeysFor(hold);
        for (const test::HeldCase& c : test::HELD_AT_START)
            c.hold(input, true);
        ASSERT_NO_FATAL_FAILURE(Start());
        if (input.KeysStillHeld())
            break;
        ASSERT_LT(hold, Duration(60'000)) << "the saver never showed while a key was held";
        for (const test::HeldCase& c : test::HELD_AT_START)
            c.hold(input, false);
        End();
    }
    for (const test::HeldCase& c : test::HELD_AT_START) {
        SCOPED_TRACE(c.name);
        c.hold(input, false);
        ASSERT_TRUE(Running()) << saver_->Errors();
    }
    for (const test::InputCase& c : test::LASTING_INPUT) {
        SCOPED_TRACE(c.name);
        c.give(input);
        ASSERT_TRUE(Running()) << saver_->Errors();
    }
    EXPECT_TRUE(Animates());

    test::FOURTH_MOVE.give(input);
    EXPECT_EQ(saver_->WaitForExit(), 0);
    EXPECT_EQ(saver_->Errors(), "");
}

TEST_F(WaylandSaverTest, NoCursorShowsWhileItRunsAndItComesBackAfterwards)
{
    // The headless output draws the cursor into the picture itself, so any
    // screenshot shows it.
    Pointer pointer(sway_.Where());
    pointer.MoveTo(100, 100);
    ASSERT_TRUE(Eventually([&] { return sway_.Screenshot() != wallpaper_; }))
        << "the pointer shows no cursor even without the saver";
    // A frame with the cursor on it, or with it in the saver's picture of the
    // screen, is no frame of the run.
    SCOPED_TRACE("the cursor showing at (100, 100) when it starts");
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Animates());
    End();
    EXPECT_TRUE(Eventually([&] { return sway_.Screenshot() != wallpaper_; }))
        << "the cursor did not come back";
}

TEST_F(WaylandSaverTest, SecondCopyExitsAtOnceWithStatusZeroAndNeitherLeavesAFileBehind)
{
    const auto runtimeFiles = [&] {
        std::set<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(sway_.Where().runtimeDir))
            files.insert(entry.path());
        return files;
    };
    const std::set<std::filesystem::path> before = runtimeFiles();
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::unique_ptr<Process> second = Launch(sway_.Environment());
    EXPECT_EQ(second->WaitForExit(), 0);
    EXPECT_EQ(second->Errors(), "");
    // A frame of the second copy's would stay on the screen beside the first
    // copy's figure.
    EXPECT_TRUE(Animates()) << "the screen is not the first copy's figure alone";
    EXPECT_TRUE(Running()) << "the first copy ended";
    End();
    EXPECT_EQ(runtimeFiles(), before);
}

TEST_F(WaylandSaverTest, OfSixCopiesStartedAtOnceExactlyOneRunsTheOthersEndWithStatusZero)
{
    // Copies started together may all look for another before any has
    // claimed the display. Few starts meet that moment (one in some
    // twenty-five), hence the many trials.
    constexpr int COPIES = 6;
    constexpr int TRIALS = 50;
    const std::filesystem::path lock =
        sway_.Where().runtimeDir / (sway_.Where().name + "-Blinkorb.lock");
    for (int trial = 1; trial <= TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        started_ = Clock::now();
        std::vector<std::unique_ptr<Process>> copies;
        for (int i = 0; i < COPIES; ++i)
            copies.push_back(Launch(sway_.Environment()));

        Process* const running = test::OneLeftRunning(copies);
        ASSERT_NE(running, nullptr) << "not exactly one copy runs";
        for (const auto& copy : copies)
            if (copy.get() != running) {
                EXPECT_EQ(copy->WaitForExit(), 0);
                EXPECT_EQ(copy->Errors(), "");
            }
        EXPECT_TRUE(Animates()) << "the screen is not one copy's figure alone; "
                                << running->Errors();

        sway_.Type("Escape");
        ASSERT_EQ(running->WaitForExit(), 0) << running->Errors();
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
        // The next trial's copies must see the wallpaper alone.
        ASSERT_TRUE(Eventually([&] { return sway_.Screenshot() == wallpaper_; }))
            << "the figure stayed on the screen";
    }
}

TEST_F(WaylandSaverTest, AnotherProgramsWindowOfItsTitleKeepsItFromShowingOneOfAnotherDoesNot)
{
    {
        const waylandtest::Toplevel window(sway_.Where(), "Blinkorb");
        const raster::Picture before = sway_.Screenshot();
        ASSERT_TRUE(before != wallpaper_) << "the window does not show";
        const std::unique_ptr<Process> saver = Launch(sway_.Environment());
        EXPECT_EQ(saver->WaitForExit(), 0);
        EXPECT_EQ(saver->Errors(), "");
        EXPECT_TRUE(sway_.Screenshot() == before) << "it showed itself";
    }
    const waylandtest::Toplevel window(sway_.Where(), "Blinkorb 2");
    background_ = sway_.Screenshot();
    ASSERT_TRUE(background_ != wallpaper_) << "the window does not show";
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Animates());
    End();
}

TEST_F(WaylandSaverTest, WithTwoOutputsRunsOnTheOneAtTheOrigin)
{
    // Of the same size, so that both show the wallpaper as it is, not scaled.
    const std::string second = sway_.CreateOutput();
    struct Case {
        const char* name;
        int firstX, secondX;
        std::string covered, other;
    };
    const Case cases[] = {
        {"the first output at the origin", 0, WIDTH, "HEADLESS-1", second},
        {"the second output at the origin", WIDTH, 0, second, "HEADLESS-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sway_.SetOutput("HEADLESS-1", WIDTH, HEIGHT, c.firstX, 0);
        sway_.SetOutput(second, WIDTH, HEIGHT, c.secondX, 0);
        // Before the saver takes its picture.
        ASSERT_TRUE(Eventually([&] {
            return sway_.Screenshot(c.covered) == wallpaper_ &&
                   sway_.Screenshot(c.other) == wallpaper_;
        })) << "the outputs do not show the wallpaper";

        ASSERT_NO_FATAL_FAILURE(Start(c.covered));
        EXPECT_TRUE(Animates(c.covered));
        EXPECT_TRUE(sway_.Screenshot(c.other) == wallpaper_) << "the other output changed";
        End();
    }
}

TEST_F(WaylandSaverTest, APointerBackFromTheOtherOutputElsewhereHasMovedOnce)
{
    // sway gives the pointer back with an entry where it comes, and no
    // motion: that entry is the move. Where it went is not the saver's.
    const std::string second = sway_.CreateOutput();
    sway_.SetOutput("HEADLESS-1", WIDTH, HEIGHT, 0, 0);
    sway_.SetOutput(second, WIDTH, HEIGHT, WIDTH, 0);
    // Long enough to see the cursor on the other output.
    sway_.Message({"seat", "seat0", "hide_cursor", "3000"});
    Pointer pointer(sway_.Where(), 2 * WIDTH, HEIGHT);
    pointer.MoveTo(WIDTH / 3, HEIGHT / 3);
    ASSERT_TRUE(Eventually([&] {
        return sway_.Screenshot() == wallpaper_ && sway_.Screenshot(second) == wallpaper_;
    })) << "the cursor does not hide";
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Animates());
    // Each move is seen through before the next: the cursor shows on the
    // other output, then leaves it.
    pointer.MoveTo(WIDTH + WIDTH / 2, HEIGHT / 2);
    ASSERT_TRUE(Eventually([&] { return sway_.Screenshot(second) != wallpaper_; }))
        << "the cursor does not show on the other output";
    pointer.MoveTo(WIDTH / 2, HEIGHT / 2);
    ASSERT_TRUE(Eventually([&] { return sway_.Screenshot(second) == wallpaper_; }))
        << "the cursor does not leave the other output";
    pointer.MoveTo(WIDTH / 2 + 1, HEIGHT / 2);
    pointer.MoveTo(WIDTH / 2 + 2, HEIGHT / 2);
    ASSERT_TRUE(Running()) << "going away and back with two moves more ended it";
    pointer.MoveTo(WIDTH / 2 + 3, HEIGHT / 2);
    EXPECT_EQ(saver_->WaitForExit(), 0) << "coming back was no move: a fourth did not end it";
    EXPECT_EQ(saver_->Errors(), "");
}

TEST_F(WaylandSaverTest, AModeChangeKeepsTheFigureShowing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    constexpr int SMALL_WIDTH = 800, SMALL_HEIGHT = 600;
    // Smaller: over the part of the picture it took at the start.
    sway_.SetOutput("HEADLESS-1", SMALL_WIDTH, SMALL_HEIGHT, 0, 0);
    const raster::Picture small = TopLeft(wallpaper_, SMALL_WIDTH, SMALL_HEIGHT);
    std::optional<raster::Rect> earlier, later;
    EXPECT_TRUE(Eventually([&] {
        return (earlier = test::OneFigure(sway_.Screenshot(), small)).has_value();
    })) << "no single figure on the smaller output";
    EXPECT_TRUE(Eventually([&] {
        later = test::OneFigure(sway_.Screenshot(), small);
        return later && (later->left != earlier->left || later->top != earlier->top);
    })) << "the figure does not move on the smaller output";

    // Larger again: the newly covered band shows what the output showed as
    // the saver took it, which may be the compositor's own grey before the
    // wallpaper is drawn again. It is read where the figure is in the part
    // the saver covered before, from every such screenshot: until the saver
    // has covered the band, the screen shows there what the compositor
    // draws, which may still change, and a busy machine may take a while.
    sway_.SetOutput("HEADLESS-1", WIDTH, HEIGHT, 0, 0);
    EXPECT_TRUE(FigureShowsAloneInTheBandBeyond(SMALL_WIDTH, SMALL_HEIGHT))
        << "the figure never shows alone in the newly covered band";
    End();
    EXPECT_TRUE(Eventually([&] { return sway_.Screenshot() == wallpaper_; }));
}

TEST_F(WaylandSaverTest, ScaledAndTurnedOutputsShowTheDesktopWithOneFigureAndTakeThePointer)
{
    // Its pixels, the way up the output shows them, are the saver's: the
    // figure is exact in them, and the pointer's position in the layout's
    // units is one of them.
    sway_.Message({"seat", "seat0", "hide_cursor", "100"});
    for (const Shape& shape : {SCALE_1_5, SCALE_2, TURNED_90, TURNED_180, TURNED_270,
                               SCALE_2_TURNED_90, FLIPPED, FLIPPED_90, FLIPPED_180, FLIPPED_270}) {
        SCOPED_TRACE(shape.name);
        const std::pair<int, int> layout = SetShape(shape);
        background_ = SettledDesktop();
        for (const bool click : {false, true}) {
            const std::unique_ptr<Pointer> pointer = RestingPointer(layout);
            ASSERT_NO_FATAL_FAILURE(Start());
            EXPECT_TRUE(Animates());
            EndInTheFarCorner(*pointer, layout, click);
        }
        EXPECT_TRUE(Eventually([&] { return Screenshot() == background_; }))
            << "something of it stayed on the screen";
    }
}

TEST_F(WaylandSaverTest, AScaleOrTurnDuringTheRunKeepsTheDesktopAsTakenWithOneFigure)
{
    // The output's pixels stay as many, and the saver's picture with them.
    struct Case {
        Shape from, to;
    };
    const Case cases[] = {
        {AS_IT_IS, SCALE_2},    {SCALE_2, AS_IT_IS},     {SCALE_1_OF_THAT_SIZE, SCALE_1_5},
        {AS_IT_IS, TURNED_180}, {TURNED_270, TURNED_90},
    };
    sway_.Message({"seat", "seat0", "hide_cursor", "100"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from.name) + " to " + c.to.name);
        const std::pair<int, int> layout = SetShape(c.to);
        SetShape(c.from);
        background_ = SettledDesktop();
        const std::unique_ptr<Pointer> pointer = RestingPointer(layout);
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_TRUE(Animates());
        SetShape(c.to);
        EXPECT_TRUE(Animates()) << "not the desktop as taken with one figure of the run";
        EndInTheFarCorner(*pointer, layout, false);
    }
}

TEST_F(WaylandSaverTest, AQuarterTurnDuringTheRunKeepsWhatItCoversAndShowsTheFigureBeyond)
{
    sway_.Message({"seat", "seat0", "hide_cursor", "100"});
    const std::pair<int, int> layout = SetShape(TURNED_90);
    SetShape(AS_IT_IS);
    const std::unique_ptr<Pointer> pointer = RestingPointer(layout);
    ASSERT_NO_FATAL_FAILURE(Start());
    SetShape(TURNED_90);
    // Taller and narrower: the part it covered before keeps its picture, the
    // way up it was; below it, what the output showed as it was turned.
    EXPECT_TRUE(FigureShowsAloneInTheBandBeyond(HEIGHT, HEIGHT))
        << "the figure never shows alone in the newly covered band";
    // That is the wallpaper, or the compositor's own grey before it is drawn
    // again: never a row of black, as where nothing was copied.
    const raster::Picture shot = Screenshot();
    const auto black = [&](std::int32_t y) {
        for (std::int32_t x = 0; x < shot.Width(); ++x)
            if (shot.At(x, y) != 0)
                return false;
        return true;
    };
    for (std::int32_t y = HEIGHT; y < shot.Height(); ++y)
        if (black(y)) {
            ADD_FAILURE() << "row " << y << " of the newly covered band is black";
            break;
        }
    // Its frames are no longer those of a run of one size, so a click ends
    // it, which needs no count of moves.
    const auto [right, bottom] = layout;
    pointer->MoveTo(right - 1, bottom - 1);
    pointer->Click(Button::Left);
    EXPECT_EQ(saver_->WaitForExit(), 0) << "a click in the far corner did not end it";
    EXPECT_EQ(saver_->Errors(), "");
}

TEST_F(WaylandSaverTest, WithoutSharedMemoryItSaysSoAndEndsWithStatusOneLeavingNothing)
{
    const std::filesystem::path lock =
        sway_.Where().runtimeDir / (sway_.Where().name + "-Blinkorb.lock");
    Process saver({WITHOUT_SHARED_MEMORY, BLINKORB}, sway_.Environment());
    EXPECT_EQ(saver.WaitForExit(), 1);
    EXPECT_EQ(saver.Errors(),
              "blinkorb: cannot have memory shared with the Wayland compositor for " +
                  std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) +
                  " pixels: memfd_create: " + std::strerror(ENOMEM) + "\n");
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
    EXPECT_TRUE(Eventually([&] { return sway_.Screenshot() == wallpaper_; }));
}

TEST_F(WaylandSaverTest, AnOutputTooLargeToCoverEndsItWithOneLineAndStatusOneLeavingNothing)
{
    const std::filesystem::path lock =
        sway_.Where().runtimeDir / (sway_.Where().name + "-Blinkorb.lock");
    // sway takes any size for a headless output; 32767 pixels each way are
    // the most a display may have.
    const auto refusal = [](int width, int height) {
        return "blinkorb: cannot cover the Wayland output of " + std::to_string(width) + "x" +
               std::to_string(height) + " pixels: a display may have 1 to 32767 each way\n";
    };
    {
        SCOPED_TRACE("while it runs");
        ASSERT_NO_FATAL_FAILURE(Start());
        sway_.SetOutput("HEADLESS-1", 40000, 100, 0, 0);
        EXPECT_EQ(saver_->WaitForExit(), 1);
        EXPECT_EQ(saver_->Errors(), refusal(40000, 100));
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
    }
    for (const auto& [width, height] : {std::pair{40000, 100}, std::pair{100, 32768}}) {
        SCOPED_TRACE("at the start, " + std::to_string(width) + "x" + std::to_string(height));
        sway_.SetOutput("HEADLESS-1", width, height, 0, 0);
        Process saver({BLINKORB}, sway_.Environment());
        EXPECT_EQ(saver.WaitForExit(), 1);
        EXPECT_EQ(saver.Errors(), refusal(width, height));
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
    }
    sway_.SetOutput("HEADLESS-1", WIDTH, HEIGHT, 0, 0);
    EXPECT_TRUE(Eventually([&] { return sway_.Screenshot() == wallpaper_; }))
        << "something of it stayed on the screen";
}

// sway 1.7's locker holds the compositor's input inhibitor and shows layer
// surfaces of its own, which the saver's would cover: the locker wins, and
// the saver goes as it would by a key. Where the locker takes the input from
// the saver's surface, through the pointer or the keyboard, is where the
// saver notices it.
TEST_F(WaylandSaverTest, ALockerStartedDuringARunEndsItWithStatusZeroAndShowsAlone)
{
    const std::filesystem::path lock =
        sway_.Where().runtimeDir / (sway_.Where().name + "-Blinkorb.lock");
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> input;
    };
    const Case cases[] = {
        {"a pointer", [&] { return std::shared_ptr<void>(RestingPointer()); }},
        {"a keyboard",
         [&]() -> std::shared_ptr<void> {
             // Shift, held all along: a keyboard on the seat.
             auto keyboard = std::make_shared<Process>(
                 std::vector<std::string>{"wtype", "-M", "shift", "-s", "600000", "-m", "shift"},
                 sway_.Environment());
             EXPECT_TRUE(Eventually([&] {
                 return sway_.Message({"-t", "get_inputs", "-r"}).find("\"keyboard\"") !=
                        std::string::npos;
             })) << "no keyboard on the seat";
             return keyboard;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<void> input = c.input();
        ASSERT_NO_FATAL_FAILURE(Start());
        std::unique_ptr<Process> locker = sway_.Lock("00ff00");
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), LOCKED);
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
        EXPECT_TRUE(Eventually([&] { return sway_.Screenshot() == GREEN; }))
            << "the screen is not the locker's alone";
        locker.reset();
        ASSERT_TRUE(Eventually([&] { return sway_.Screenshot() == wallpaper_; }))
            << "the locker's screen stayed";
    }
}

TEST_F(WaylandSaverTest, StartedUnderALockerItShowsNothingAndEndsWithStatusZero)
{
    const std::unique_ptr<Process> locker = sway_.Lock("00ff00");
    ASSERT_TRUE(Eventually([&] { return sway_.Screenshot() == GREEN; }))
        << "the locker does not show";
    const std::unique_ptr<Process> saver = Launch(sway_.Environment());
    EXPECT_EQ(saver->WaitForExit(), 0);
    EXPECT_EQ(saver->Errors(), LOCKED);
    EXPECT_TRUE(sway_.Screenshot() == GREEN) << "it showed itself over the locker";
}

TEST_F(WaylandSaverTest, CompositorDeathEndsItWithStatusOneAndOneLine)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    sway_.Kill();
    const std::optional<int> status = saver_->WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still running after its compositor died";
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(OneLine(saver_->Errors())) << saver_->Errors();
}

TEST_F(WaylandSaverTest, TerminationSignalsEndItAsTheyWouldAfterItRemovesItsLockAndFigure)
{
    const std::filesystem::path lock =
        sway_.Where().runtimeDir / (sway_.Where().name + "-Blinkorb.lock");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(std::filesystem::exists(lock)) << "no lock file while it runs";
        saver_->Signal(signal);
        EXPECT_EQ(saver_->WaitForExit(), 128 + signal);
        EXPECT_EQ(saver_->Errors(), "");
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
        EXPECT_TRUE(Eventually([&] { return sway_.Screenshot() == wallpaper_; }))
            << "the figure stayed on the screen";
    }
}

TEST(SilentCompositorTest, ACompositorThatNeverAnswersGivesOneLineAndStatusOne)
{
    SilentCompositor compositor;
    const std::unique_ptr<Process> saver = Launch(compositor.Environment());
    ASSERT_TRUE(compositor.Accept()) << "it did not connect";
    EXPECT_EQ(saver->WaitForExit(ANSWER_PATIENCE), 1);
    EXPECT_EQ(saver->Errors(),
              "blinkorb: the Wayland compositor \"wayland-silent\" did not answer\n");
}

TEST(SilentCompositorTest, TerminationSignalsWhileItAwaitsTheFirstAnswerEndItAsTheyWould)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        SilentCompositor compositor;
        const std::unique_ptr<Process> saver = Launch(compositor.Environment());
        // It takes the signals from before it connects.
        ASSERT_TRUE(compositor.Accept()) << "it did not connect";
        saver->Signal(signal);
        EXPECT_EQ(saver->WaitForExit(), 128 + signal);
        EXPECT_EQ(saver->Errors(), "");
    }
}

// A socket file that refuses connections: bound, never listened on.
class RefusingSocket {
public:
    explicit RefusingSocket(const std::filesystem::path& path)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        const bool bound =
            fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            close(fd);
        if (!bound)
            throw std::runtime_error("cannot bind " + path.string());
    }
};

// A WAYLAND_DISPLAY left over from a session that has ended names no
// compositor: the program runs through X11 where there is an X server, else
// it says why in one line and ends with status 1.
TEST(StaleWaylandDisplayTest, RunsThroughX11WhereItCanElseGivesOneLine)
{
    x11test::Server server(320, 240);
    x11test::Client client(server.Name());
    const raster::Picture desktop = test::Pattern(320, 240);
    client.SetDesktop(desktop);
    const waylandtest::Folder empty;
    const waylandtest::Folder withSocket;
    const RefusingSocket refusing(withSocket.Path() / "wayland-stale");

    struct Case {
        const char* name;
        std::optional<std::string> runtimeDir;
        std::string reason;
    };
    const Case cases[] = {
        {"XDG_RUNTIME_DIR unset", std::nullopt, "XDG_RUNTIME_DIR is not set"},
        {"no socket", empty.Path().string(), std::strerror(ENOENT)},
        {"a socket no one listens on", withSocket.Path().string(), std::strerror(ECONNREFUSED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Process::Environment environment{{"WAYLAND_DISPLAY", "wayland-stale"},
                                         {"XDG_RUNTIME_DIR", c.runtimeDir},
                                         {"WAYLAND_SOCKET", std::nullopt},
                                         {"DISPLAY", server.Name()}};
        const std::string line =
            "blinkorb: cannot connect to the Wayland compositor \"wayland-stale\": " + c.reason;
        {
            SCOPED_TRACE("with an X server");
            const auto started = Clock::now();
            const std::unique_ptr<Process> saver = Launch(environment);
            EXPECT_TRUE(ShowsOnX11(client, desktop, started))
                << "no figure on the X server; " << saver->Errors();
            client.Type(XK_Escape);
            EXPECT_EQ(saver->WaitForExit(), 0);
            EXPECT_EQ(saver->Errors(), line + "; running through X11 instead\n");
            EXPECT_TRUE(Eventually([&] { return client.Screenshot() == desktop; }));
        }
        SCOPED_TRACE("without one");
        environment["DISPLAY"] = std::nullopt;
        const std::unique_ptr<Process> alone = Launch(environment);
        EXPECT_EQ(alone->WaitForExit(), 1);
        EXPECT_EQ(alone->Errors(), line + "\n");
    }
}

// Where the Wayland screen cannot be had: through X11 where there is an X
// server, else one line and status 1.
TEST(WithoutLayerShellTest, RunsThroughX11WhereItCanElseGivesOneLine)
{
    const waylandtest::Weston weston;
    x11test::Server server(320, 240);
    x11test::Client client(server.Name());
    const raster::Picture desktop = test::Pattern(320, 240);
    client.SetDesktop(desktop);
    const waylandtest::Folder empty;

    Process::Environment onWeston = weston.Environment();
    onWeston["DISPLAY"] = server.Name();
    const auto started = Clock::now();
    const std::unique_ptr<Process> saver = Launch(onWeston);
    EXPECT_TRUE(ShowsOnX11(client, desktop, started))
        << "no figure on the X server; " << saver->Errors();
    client.Type(XK_Escape);
    EXPECT_EQ(saver->WaitForExit(), 0);
    EXPECT_TRUE(OneLine(saver->Errors())) << saver->Errors();

    struct Case {
        const char* name;
        Process::Environment environment;
    };
    const Case cases[] = {
        {"weston without X", weston.Environment()},
        {"no compositor",
         {{"WAYLAND_DISPLAY", "wayland-1"},
          {"XDG_RUNTIME_DIR", empty.Path().string()},
          {"DISPLAY", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Process> alone = Launch(c.environment);
        EXPECT_EQ(alone->WaitForExit(), 1);
        EXPECT_TRUE(OneLine(alone->Errors())) << alone->Errors();
    }
}

// On such a compositor's Xwayland the compositor gives the keyboard to the
// window that covers the screen, and a key ends the saver as it does on any
// X server.
TEST(WithoutLayerShellTest, EndsOnAKeyUnderXwayland)
{
    constexpr int WESTON_WIDTH = 640, WESTON_HEIGHT = 480;
    x11test::Server host(WESTON_WIDTH, WESTON_HEIGHT);
    x11test::Client person(host.Name());
    // The host's keys go where its pointer is: into weston's window, which
    // fills its screen.
    person.MoveTo(WESTON_WIDTH / 2, WESTON_HEIGHT / 2);
    const waylandtest::Weston weston(host.Name(), WESTON_WIDTH, WESTON_HEIGHT);

    const std::unique_ptr<Process> saver = Launch(weston.Environment());
    EXPECT_TRUE(Eventually([&] { return OneLine(saver->Errors()); })) << saver->Errors();
    x11test::Client xwayland(weston.XwaylandDisplay());
    const XRectangle screen{0, 0, WESTON_WIDTH, WESTON_HEIGHT};
    EXPECT_TRUE(Eventually([&] {
        const std::optional<XRectangle> shown = xwayland.ShownWindowArea("Blinkorb");
        return shown && shown->x == screen.x && shown->y == screen.y &&
               shown->width == screen.width && shown->height == screen.height;
    })) << "no window of the screen's size on Xwayland";
    person.Type(XK_Escape);
    EXPECT_EQ(saver->WaitForExit(), 0);
    EXPECT_TRUE(OneLine(saver->Errors())) << saver->Errors();
}

} // namespace
