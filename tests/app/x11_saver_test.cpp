// The blinkorb program itself on a private X server, as a user meets it: what
// the screen shows, what ends it and what does not, another copy, the cursor,
// several monitors, a screen that changes size, a keyboard another program
// holds, a compositing manager, screen lockers, windows that pop up over it,
// and the server going away.

// Before any X header: X.h defines None, a name gtest uses.
#include <gtest/gtest.h>

#include "tests/support/figure_search.h"
#include "tests/support/x11_harness.h"

#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::Duration;
using test::Eventually;
using test::Process;
using x11test::Client;
using x11test::Server;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t WIDTH = 320;
constexpr std::int32_t HEIGHT = 240;
constexpr char TITLE[] = "Blinkorb";

std::unique_ptr<Process> Launch(const Process::Environment& environment)
{
    return std::make_unique<Process>(std::vector<std::string>{BLINKORB}, environment);
}

// The tick whose frame the screen shows, if it shows exactly one, for a saver
// started at started. Ticks are 10 ms apart and never early, so the search
// ends a little past the time elapsed.
std::optional<int> ShownTick(const Client& client, const raster::Picture& desktop,
                             Clock::time_point started)
{
    const auto elapsed = std::chrono::duration_cast<Duration>(Clock::now() - started);
    return test::FindTick(client.Screenshot(), desktop, int(elapsed.count() / 9) + 2);
}

raster::Picture Crop(const raster::Picture& picture, const XRectangle& area)
{
    raster::Picture part(area.width, area.height);
    for (std::int32_t y = 0; y < area.height; ++y)
        for (std::int32_t x = 0; x < area.width; ++x)
            part.At(x, y) = picture.At(area.x + x, area.y + y);
    return part;
}

bool Same(const std::optional<XRectangle>& a, const XRectangle& b)
{
    return a && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
}

std::string Text(const std::optional<XRectangle>& area)
{
    if (!area)
        return "none";
    return std::to_string(area->width) + "x" + std::to_string(area->height) + "+" +
           std::to_string(area->x) + "+" + std::to_string(area->y);
}

// A folder of a test's own, gone with it: a home for the programs it runs.
class Folder {
public:
    Folder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "blinkorb-XXXXXX").string();
        if (!mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { std::filesystem::remove_all(path_); }

    std::string Path() const { return path_.string(); }
    // A shell script in it that runs body; its path.
    std::string Script(const std::string& name, const std::string& body) const
    {
        const std::filesystem::path script = path_ / name;
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script.string();
    }

private:
    std::filesystem::path path_;
};

// A compositing manager on a server, with a home of its own that it may
// write in, gone with it.
class Compositor {
public:
    // Waits until it shows desktop.
    Compositor(const std::vector<std::string>& argv, const Client& client,
               const raster::Picture& desktop)
        : process_(argv, {{"DISPLAY", DisplayString(client.Get())},
                          {"HOME", home_.Path()},
                          {"XDG_CONFIG_HOME", home_.Path()}})
    {
        const Atom selection = XInternAtom(client.Get(), "_NET_WM_CM_S0", False);
        running_ =
            Eventually([&] { return XGetSelectionOwner(client.Get(), selection) != None; }) &&
            Eventually([&] {
                const raster::Picture shot = client.Screenshot();
                return test::SameOnScreen(
                    shot, Crop(desktop, {0, 0, static_cast<unsigned short>(shot.Width()),
                                         static_cast<unsigned short>(shot.Height())}));
            });
    }
    ~Compositor()
    {
        process_.Signal(SIGKILL);
        process_.WaitForExit();
    }

    // Whether it took charge of the screen and shows the desktop; its errors
    // if not.
    bool Running() const { return running_; }
    std::string Errors() const { return process_.Errors(); }

private:
    Folder home_;
    Process process_;
    bool running_ = false;
};

// Every top-level window made and mapped on a server's screen from now on,
// seen through a connection of its own.
class MapWatch {
public:
    explicit MapWatch(const std::string& display) : client_(display)
    {
        XSelectInput(client_.Get(), client_.Root(), SubstructureNotifyMask);
        XSync(client_.Get(), False);
    }

    std::vector<::Window> Mapped()
    {
        Read();
        return mapped_;
    }

    // How many of the windows made since are not destroyed yet.
    std::size_t Remaining()
    {
        Read();
        return existing_.size();
    }

private:
    void Read()
    {
        XSync(client_.Get(), False);
        while (XPending(client_.Get()) > 0) {
            XEvent event;
            XNextEvent(client_.Get(), &event);
            if (event.type == MapNotify)
                mapped_.push_back(event.xmap.window);
            else if (event.type == CreateNotify)
                existing_.insert(event.xcreatewindow.window);
            else if (event.type == DestroyNotify)
                existing_.erase(event.xdestroywindow.window);
        }
    }

    Client client_;
    std::vector<::Window> mapped_;
    std::set<::Window> existing_;
};

class SaverTest : public testing::Test {
protected:
    void SetUp() override { client_.SetDesktop(desktop_); }

    // Starts the saver and waits for its figure on the screen: by then its
    // window is shown and has the keyboard and the mouse.
    void Start()
    {
        started_ = Clock::now();
        saver_ = Launch({{"DISPLAY", server_.Name()}});
        ASSERT_TRUE(Eventually([&] { return ShownTick().has_value(); }))
            << "no figure of the run on the screen; " << saver_->Errors();
    }

    std::optional<int> ShownTick() const { return ::ShownTick(client_, desktop_, started_); }

    // Whether the figure moves on: two frames some ticks apart.
    bool Animates() const
    {
        std::optional<int> earlier, later;
        return Eventually([&] { return (earlier = ShownTick()).has_value(); }) &&
               Eventually([&] { return (later = ShownTick()).has_value() && *later > *earlier; });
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

    Server server_{WIDTH, HEIGHT};
    Client client_{server_.Name()};
    const raster::Picture desktop_ = test::Pattern(WIDTH, HEIGHT);
    Clock::time_point started_;
    std::unique_ptr<Process> saver_;
};

TEST_F(SaverTest, ShowsTheDesktopWithOneFigureOfTheRunMovingOverIt)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::optional<int> tick;
    EXPECT_TRUE(Eventually([&] { return (tick = ShownTick()).has_value(); }))
        << "the screen is not the desktop with exactly one figure of the run";
    EXPECT_GT(tick.value_or(0), 0) << "the figure has not moved after a second";
    EXPECT_TRUE(Animates());

    client_.Type(XK_Escape);
    EXPECT_EQ(saver_->WaitForExit(), 0);
    EXPECT_EQ(saver_->Errors(), "");
}

TEST_F(SaverTest, WhatEndsItEndsItWithStatusZeroLeavingTheDesktop)
{
    for (const test::InputCase& c : test::ENDING_INPUT) {
        SCOPED_TRACE(c.name);
        x11test::ClientInput input(client_, 10, 10);
        ASSERT_NO_FATAL_FAILURE(Start());
        c.give(input);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
        EXPECT_TRUE(Eventually([&] { return test::SameOnScreen(client_.Screenshot(), desktop_); }))
            << "the figure stayed on the screen";
    }
}

TEST_F(SaverTest, WhatLeavesItRunningDoesThenAFourthMoveEndsIt)
{
    // What is held as it starts is let go while it runs.
    x11test::ClientInput input(client_, 10, 10);
    for (const test::HeldCase& c : test::HELD_AT_START)
        c.hold(input, true);
    ASSERT_NO_FATAL_FAILURE(Start());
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

TEST_F(SaverTest, CursorIsInvisibleWhileItRunsAndBackAfterwards)
{
    client_.MoveTo(100, 100);
    ASSERT_FALSE(client_.CursorInvisible());
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Eventually([&] { return client_.CursorInvisible(); }));
    client_.Type(XK_Escape);
    EXPECT_EQ(saver_->WaitForExit(), 0);
    EXPECT_TRUE(Eventually([&] { return !client_.CursorInvisible(); }));
}

TEST_F(SaverTest, SecondCopyExitsAtOnceShowingNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    MapWatch watch(server_.Name());
    const std::unique_ptr<Process> second = Launch({{"DISPLAY", server_.Name()}});
    EXPECT_EQ(second->WaitForExit(), 0);
    EXPECT_EQ(second->Errors(), "");
    EXPECT_EQ(watch.Mapped(), std::vector<::Window>{}) << "the second copy showed a window";
    // A frame of the second copy's would stay on the screen beside the first
    // copy's figure.
    std::optional<int> tick;
    EXPECT_TRUE(Eventually([&] { return (tick = ShownTick()).has_value(); }))
        << "the screen is not the first copy's figure alone";
    EXPECT_TRUE(Running()) << "the first copy ended";
    EXPECT_EQ(client_.TopWindowTitle(), TITLE);

    client_.Type(XK_Escape);
    EXPECT_EQ(saver_->WaitForExit(), 0);
}

TEST_F(SaverTest, OfSixCopiesStartedAtOnceExactlyOneRunsTheOthersEndWithStatusZero)
{
    // Each copy looks for another's window before it shows its own: copies
    // started together may all look before any shows. Not every start meets
    // that moment, hence the trials.
    constexpr int COPIES = 6;
    constexpr int TRIALS = 20;
    for (int trial = 1; trial <= TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        MapWatch watch(server_.Name());
        started_ = Clock::now();
        std::vector<std::unique_ptr<Process>> copies;
        for (int i = 0; i < COPIES; ++i)
            copies.push_back(Launch({{"DISPLAY", server_.Name()}}));

        Process* const running = test::OneLeftRunning(copies);
        ASSERT_NE(running, nullptr) << "not exactly one copy runs";
        for (const auto& copy : copies)
            if (copy.get() != running) {
                EXPECT_EQ(copy->WaitForExit(), 0);
                EXPECT_EQ(copy->Errors(), "");
            }
        std::optional<int> tick;
        EXPECT_TRUE(Eventually([&] { return (tick = ShownTick()).has_value(); }))
            << "the screen is not the desktop with one figure; " << running->Errors();
        EXPECT_EQ(watch.Mapped().size(), 1u) << "not one window shown";

        client_.Type(XK_Escape);
        ASSERT_EQ(running->WaitForExit(), 0) << running->Errors();
        // The next trial's copies must not meet this one's leftovers.
        ASSERT_TRUE(Eventually([&] { return watch.Remaining() == 0; }))
            << "the copies left windows behind";
    }
}

TEST_F(SaverTest, ForeignWindowWithItsTitleKeepsItFromShowing)
{
    const std::pair<const char*, bool> cases[] = {{"mapped", true}, {"unmapped", false}};
    for (const auto& [name, mapped] : cases) {
        SCOPED_TRACE(name);
        const ::Window foreign = client_.CreateWindow(client_.Root(), 10, 10, 50, 40, true, mapped);
        XStoreName(client_.Get(), foreign, TITLE);
        XSync(client_.Get(), False);
        const raster::Picture before = client_.Screenshot();
        MapWatch watch(server_.Name());

        const std::unique_ptr<Process> saver = Launch({{"DISPLAY", server_.Name()}});
        EXPECT_EQ(saver->WaitForExit(), 0);
        EXPECT_EQ(saver->Errors(), "");
        EXPECT_EQ(watch.Mapped(), std::vector<::Window>{});
        EXPECT_TRUE(test::SameOnScreen(client_.Screenshot(), before));

        XDestroyWindow(client_.Get(), foreign);
        XSync(client_.Get(), False);
    }
}

TEST_F(SaverTest, KeyboardHeldByAnotherProgramAtTheStartNoKeyReachesAnotherWindow)
{
    // A window of another program's has the focus and records the keys it
    // gets; another program holds the keyboard until the saver has said
    // that it cannot have it.
    const ::Window focused = client_.CreateWindow(client_.Root(), -200, -200, 100, 100);
    XSelectInput(client_.Get(), focused, KeyPressMask);
    XSetInputFocus(client_.Get(), focused, RevertToParent, CurrentTime);
    Client holder(server_.Name());
    ASSERT_EQ(XGrabKeyboard(holder.Get(), holder.Root(), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(holder.Get(), False);

    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string held = "blinkorb: another program holds the keyboard or the mouse\n";
    ASSERT_TRUE(Eventually([&] { return saver_->Errors() == held; }))
        << "it did not say that the keyboard is held; " << saver_->Errors();
    XUngrabKeyboard(holder.Get(), CurrentTime);
    XSync(holder.Get(), False);
    client_.Type(XK_q);
    EXPECT_EQ(saver_->WaitForExit(), 0) << "a key after the other program let go did not end it";
    EXPECT_EQ(saver_->Errors(), held);
    XEvent event;
    EXPECT_FALSE(XCheckWindowEvent(client_.Get(), focused, KeyPressMask, &event))
        << "a key reached the window behind the saver";
}

TEST_F(SaverTest, UnderACompositingManagerShowsTheDesktopWithOneFigureAndLeavesItAsItWas)
{
    const std::vector<std::string> compositors[] = {
        {"picom", "--backend", "xrender", "--config", "/dev/null"},
        {"xcompmgr"},
    };
    for (const std::vector<std::string>& argv : compositors) {
        SCOPED_TRACE(argv.front());
        const Compositor compositor(argv, client_, desktop_);
        ASSERT_TRUE(compositor.Running()) << compositor.Errors();
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_TRUE(Animates());
        client_.Type(XK_Escape);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
        EXPECT_TRUE(Eventually([&] { return test::SameOnScreen(client_.Screenshot(), desktop_); }))
            << "the screen is not as it was";
    }
}

// Whether another program can take the keyboard and the mouse.
bool OthersCanGrab(const Client& client)
{
    ::Display* display = client.Get();
    const bool keyboard = XGrabKeyboard(display, client.Root(), False, GrabModeAsync, GrabModeAsync,
                                        CurrentTime) == GrabSuccess;
    const bool pointer = XGrabPointer(display, client.Root(), False, ButtonPressMask, GrabModeAsync,
                                      GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    XUngrabKeyboard(display, CurrentTime);
    XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    return keyboard && pointer;
}

TEST_F(SaverTest, TerminationSignalsEndItAsTheyDoLeavingTheDesktopAsItWas)
{
    const std::pair<const char*, int> signals[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    client_.MoveTo(100, 100);
    for (const auto& [name, number] : signals) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(Eventually([&] { return client_.CursorInvisible(); }));
        ASSERT_FALSE(OthersCanGrab(client_));
        saver_->Signal(number);
        EXPECT_EQ(saver_->WaitForExit(), 128 + number) << "it did not end as the signal ends it";
        EXPECT_EQ(saver_->Errors(), "");
        EXPECT_TRUE(Eventually([&] { return OthersCanGrab(client_); })) << "its grabs stayed";
        EXPECT_TRUE(Eventually([&] { return !client_.CursorInvisible(); }));
        EXPECT_TRUE(Eventually([&] { return test::SameOnScreen(client_.Screenshot(), desktop_); }))
            << "the screen is not as it was";
    }
}

TEST_F(SaverTest, TerminationSignalEndsItThoughTheServerDoesNotAnswer)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::optional<int> status;
    {
        // The server answers again before the test asks it anything.
        struct Paused {
            explicit Paused(Server& s) : server(s) { server.Pause(); }
            ~Paused() { server.Resume(); }
            Server& server;
        } paused(server_);
        saver_->Signal(SIGTERM);
        status = saver_->WaitForExit();
    }
    EXPECT_EQ(status, 128 + SIGTERM) << "a server that does not answer kept it from ending";
    EXPECT_EQ(saver_->Errors(), "");
    EXPECT_TRUE(Eventually([&] { return OthersCanGrab(client_); })) << "its grabs stayed";
    EXPECT_TRUE(Eventually([&] { return test::SameOnScreen(client_.Screenshot(), desktop_); }))
        << "the screen is not as it was";
}

TEST_F(SaverTest, HangUpIgnoredFromTheStartAsUnderNohupLeavesItRunning)
{
    started_ = Clock::now();
    saver_ = std::make_unique<Process>(std::vector<std::string>{"nohup", BLINKORB},
                                       Process::Environment{{"DISPLAY", server_.Name()}});
    ASSERT_TRUE(Eventually([&] { return ShownTick().has_value(); })) << saver_->Errors();
    saver_->Signal(SIGHUP);
    ASSERT_TRUE(Running()) << "an ignored hang-up ended it";
    EXPECT_TRUE(Animates());
    saver_->Signal(SIGTERM);
    EXPECT_EQ(saver_->WaitForExit(), 128 + SIGTERM);
    EXPECT_EQ(saver_->Errors(), "");
}

// Screen lockers from Debian, each in a home of its own on the test's server,
// and the colour their lock screen shows.
struct Locker {
    const char* name;
    std::function<std::unique_ptr<Process>(const std::string& display, const Folder& home)> launch;
    std::uint32_t colour;
};

const Locker LOCKERS[] = {
    {"i3lock",
     [](const std::string& display, const Folder& home) {
         return std::make_unique<Process>(
             std::vector<std::string>{"i3lock", "-n", "-c", "00ff00"},
             Process::Environment{{"DISPLAY", display}, {"HOME", home.Path()}});
     },
     0x00ff00},
    // It runs a saver and an authenticator of its choosing, by name: one
    // that shows nothing and one that lets no one in.
    {"xsecurelock",
     [](const std::string& display, const Folder& home) {
         return std::make_unique<Process>(
             std::vector<std::string>{"xsecurelock"},
             Process::Environment{
                 {"DISPLAY", display},
                 {"HOME", home.Path()},
                 {"XSECURELOCK_SAVER", home.Script("saver_still", "exec sleep 600")},
                 {"XSECURELOCK_AUTH", home.Script("auth_refuse", "exit 1")}});
     },
     0x000000},
};

// Whether every pixel of the screen has this colour.
bool ShowsOnly(const raster::Picture& shot, std::uint32_t colour)
{
    for (std::int32_t y = 0; y < shot.Height(); ++y)
        for (std::int32_t x = 0; x < shot.Width(); ++x)
            if (shot.At(x, y) != colour)
                return false;
    return true;
}

TEST_F(SaverTest, LockerStartedDuringARunGetsTheScreenAndTheInputAndItEnds)
{
    for (const Locker& l : LOCKERS) {
        SCOPED_TRACE(l.name);
        ASSERT_NO_FATAL_FAILURE(Start());
        const Folder home;
        const std::unique_ptr<Process> locker = l.launch(server_.Name(), home);
        EXPECT_EQ(saver_->WaitForExit(), 0) << "it stayed over the lock screen";
        EXPECT_EQ(saver_->Errors(), "");
        EXPECT_TRUE(Eventually([&] { return ShowsOnly(client_.Screenshot(), l.colour); }))
            << "the screen is not the lock screen alone";
        EXPECT_TRUE(Eventually([&] { return !OthersCanGrab(client_); }))
            << "the locker has not both the keyboard and the mouse";
        EXPECT_FALSE(locker->WaitForExit(Duration{0}).has_value())
            << "the locker gave up: " << locker->Errors();
        locker->Signal(SIGTERM);
        locker->WaitForExit();
    }
}

TEST_F(SaverTest, StartedWhileALockerHoldsTheScreenItEndsShowingNothing)
{
    for (const Locker& l : LOCKERS) {
        SCOPED_TRACE(l.name);
        const Folder home;
        const std::unique_ptr<Process> locker = l.launch(server_.Name(), home);
        ASSERT_TRUE(Eventually([&] { return ShowsOnly(client_.Screenshot(), l.colour); }))
            << locker->Errors();
        MapWatch watch(server_.Name());

        const std::unique_ptr<Process> saver = Launch({{"DISPLAY", server_.Name()}});
        EXPECT_EQ(saver->WaitForExit(), 0);
        EXPECT_EQ(saver->Errors(), "blinkorb: a screen locker holds the screen\n");
        EXPECT_EQ(watch.Mapped(), std::vector<::Window>{}) << "a window went over the lock screen";
        EXPECT_FALSE(locker->WaitForExit(Duration{0}).has_value()) << locker->Errors();
        EXPECT_TRUE(ShowsOnly(client_.Screenshot(), l.colour));
        locker->Signal(SIGTERM);
        locker->WaitForExit();
    }
}

const std::vector<std::string> PICOM = {"picom", "--backend", "xrender", "--config", "/dev/null"};

TEST_F(SaverTest, PopupMappedDuringARunGoesUnderItWithOrWithoutACompositingManager)
{
    const std::pair<const char*, std::optional<std::vector<std::string>>> cases[] = {
        {"without a compositing manager", std::nullopt},
        {"under picom", PICOM},
    };
    for (const auto& [name, argv] : cases) {
        SCOPED_TRACE(name);
        std::optional<Compositor> compositor;
        if (argv) {
            compositor.emplace(*argv, client_, desktop_);
            ASSERT_TRUE(compositor->Running()) << compositor->Errors();
        }
        ASSERT_NO_FATAL_FAILURE(Start());
        const ::Window popup = client_.CreateWindow(client_.Root(), 20, 20, 120, 60, true);
        EXPECT_TRUE(Eventually([&] { return client_.TopWindowTitle() == TITLE; }))
            << "the popup stays above the saver";
        EXPECT_TRUE(Eventually([&] { return ShownTick().has_value(); }))
            << "the screen is not the desktop with one figure";
        EXPECT_TRUE(Running()) << saver_->Errors();
        XDestroyWindow(client_.Get(), popup);
        client_.Type(XK_Escape);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
    }
}

// A private session bus that starts the notification daemon when asked, as
// a desktop session's does, with the server and a home of the test's own,
// where it listens too.
class SessionBus {
public:
    explicit SessionBus(const std::string& display)
        : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                   "--address=unix:dir=" + std::string(home_.Path())},
                  {{"DISPLAY", display},
                   {"HOME", home_.Path()},
                   {"XDG_CONFIG_HOME", home_.Path()},
                   {"XDG_RUNTIME_DIR", home_.Path()}})
    {
        address_ = daemon_.ReadLine().value_or("");
    }

    // A notification, as a program shows one; whether it was taken.
    bool Notify(const std::string& summary)
    {
        Process notify({"notify-send", "-t", "0", summary},
                       {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"HOME", home_.Path()}});
        return notify.WaitForExit() == 0;
    }
    std::string Errors() const { return daemon_.Errors(); }

private:
    Folder home_;
    Process daemon_;
    std::string address_;
};

TEST_F(SaverTest, NotificationShownDuringARunUnderACompositingManagerGoesUnderIt)
{
    const Compositor compositor(PICOM, client_, desktop_);
    ASSERT_TRUE(compositor.Running()) << compositor.Errors();
    SessionBus bus(server_.Name());
    ASSERT_NO_FATAL_FAILURE(Start());
    MapWatch watch(server_.Name());
    ASSERT_TRUE(bus.Notify("Battery low")) << bus.Errors();
    // The daemon's bubble is its window of that title; it has others.
    const auto bubbleShown = [&] {
        for (const ::Window window : watch.Mapped()) {
            char* name = nullptr;
            XFetchName(client_.Get(), window, &name);
            const std::unique_ptr<char, decltype(&XFree)> owner(name, XFree);
            if (name && std::string(name) == "Dunst")
                return true;
        }
        return false;
    };
    ASSERT_TRUE(Eventually(bubbleShown)) << "no bubble showed";
    EXPECT_TRUE(Eventually([&] {
        return client_.TopWindowTitle() == TITLE && ShownTick().has_value();
    })) << "the bubble stays over the saver";
    EXPECT_TRUE(Running()) << saver_->Errors();
    client_.Type(XK_Escape);
    EXPECT_EQ(saver_->WaitForExit(), 0);
    EXPECT_EQ(saver_->Errors(), "");
}

TEST_F(SaverTest, WhatBrieflyCoveredItLeavesNothingBehind)
{
    // Without a compositing manager the server keeps no pixels of a covered
    // window: the saver must show its picture again itself.
    ASSERT_NO_FATAL_FAILURE(Start());
    const ::Window popup =
        client_.CreateWindow(client_.Root(), WIDTH / 4, HEIGHT / 4, WIDTH / 2, HEIGHT / 2, true);
    ASSERT_TRUE(Eventually([&] { return client_.TopWindowTitle() == TITLE; }));
    XUnmapWindow(client_.Get(), popup);
    XSync(client_.Get(), False);
    EXPECT_TRUE(Eventually([&] { return ShownTick().has_value(); }))
        << "the screen is not the desktop with exactly the current figure";
    EXPECT_TRUE(Animates());
    XDestroyWindow(client_.Get(), popup);
    client_.Type(XK_Escape);
    EXPECT_EQ(saver_->WaitForExit(), 0);
}

// The saver on a server whose screen has several monitors or changes size.
class SaverOnChangingScreenTest : public testing::Test {
protected:
    void Start()
    {
        started_ = Clock::now();
        saver_ = Launch({{"DISPLAY", server_.Name()}});
    }

    // Waits until the saver's window lies on area and a figure of its run
    // moves there, over the desktop; the rest of the screen is the desktop.
    void ExpectRunningOn(const XRectangle& area, const raster::Picture& desktop)
    {
        std::optional<XRectangle> window;
        EXPECT_TRUE(Eventually([&] { return Same(window = client_.TopWindowArea(), area); }))
            << "the window lies at " << Text(window) << ", not " << Text(area);
        std::optional<int> earlier, later;
        const auto tick = [&] {
            const raster::Picture shot = client_.Screenshot();
            raster::Picture outside = shot;
            for (std::int32_t y = area.y; y < area.y + area.height; ++y)
                for (std::int32_t x = area.x; x < area.x + area.width; ++x)
                    outside.At(x, y) = desktop.At(x, y);
            return test::SameOnScreen(
                       outside, Crop(desktop, {0, 0, static_cast<unsigned short>(shot.Width()),
                                               static_cast<unsigned short>(shot.Height())}))
                       ? ShownTick(Crop(shot, area), Crop(desktop, area))
                       : std::nullopt;
        };
        EXPECT_TRUE(Eventually([&] { return (earlier = tick()).has_value(); }) &&
                    Eventually([&] { return (later = tick()).has_value() && *later > *earlier; }))
            << "no figure of the run moves on " << Text(area) << " alone";
    }

    std::optional<int> ShownTick(const raster::Picture& shot, const raster::Picture& desktop) const
    {
        const auto elapsed = std::chrono::duration_cast<Duration>(Clock::now() - started_);
        return test::FindTick(shot, desktop, int(elapsed.count() / 9) + 2);
    }

    Server server_{640, 480};
    Client client_{server_.Name()};
    Clock::time_point started_;
    std::unique_ptr<Process> saver_;
};

TEST_F(SaverOnChangingScreenTest, CoversThePrimaryMonitorOnlyAndAClickThereEndsIt)
{
    // Two monitors side by side, the left one on the screen's output, and
    // the area below the right one shown by none.
    const XRectangle left{0, 0, 320, 240}, right{320, 0, 240, 200};
    struct Case {
        const char* name;
        bool rightPrimary;
        XRectangle covered;
    };
    const Case cases[] = {
        {"primary on the right", true, right},
        {"no primary: the monitor at the origin", false, left},
    };
    const raster::Picture desktop = test::Pattern(640, 480);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client_.SetMonitor("LEFT", left, false, true);
        client_.SetMonitor("RIGHT", right, c.rightPrimary, false);
        client_.SetDesktop(desktop);
        Start();
        ExpectRunningOn(c.covered, desktop);
        client_.MoveTo(c.covered.x + 10, c.covered.y + 10);
        client_.Click(Button1);
        EXPECT_EQ(saver_->WaitForExit(), 0) << "a click on the saver did not end it";
        EXPECT_EQ(saver_->Errors(), "");
        // A monitor's output cannot be given to it again while it has it.
        client_.DeleteMonitor("LEFT");
        client_.DeleteMonitor("RIGHT");
    }
}

TEST_F(SaverOnChangingScreenTest, CoversTheWholeScreenAgainAfterItGrowsOrShrinks)
{
    const XRectangle small{0, 0, 320, 240}, large{0, 0, 640, 480};
    struct Case {
        const char* name;
        XRectangle from, to;
    };
    const Case cases[] = {
        {"grow", small, large},
        {"shrink", large, small},
    };
    client_.AddMode(small.width, small.height);
    const raster::Picture desktop = test::Pattern(large.width, large.height);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client_.SetScreenSize(c.from.width, c.from.height);
        client_.SetDesktop(desktop);
        Start();
        ExpectRunningOn(c.from, desktop);

        client_.SetScreenSize(c.to.width, c.to.height);
        std::optional<XRectangle> window;
        EXPECT_TRUE(Eventually([&] { return Same(window = client_.TopWindowArea(), c.to); }))
            << "the window lies at " << Text(window);
        // The figure goes on from where it was, over the desktop as it was,
        // and keeps showing wherever it goes.
        const raster::Picture shown = Crop(desktop, c.to);
        const bool grown = c.to.width > c.from.width;
        EXPECT_TRUE(Eventually([&] {
            const std::optional<raster::Rect> figure = test::OneFigure(client_.Screenshot(), shown);
            return figure &&
                   (!grown || figure->right > c.from.width || figure->bottom > c.from.height);
        })) << "no single figure seen"
            << (grown ? " outside the old screen" : "");
        EXPECT_TRUE(Eventually([&] {
            return test::OneFigure(client_.Screenshot(), shown).has_value();
        })) << "the screen is not the desktop with one figure";

        client_.Type(XK_Escape);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
        EXPECT_TRUE(Eventually([&] { return test::SameOnScreen(client_.Screenshot(), shown); }));
    }
}

TEST_F(SaverOnChangingScreenTest, PrimaryMonitorItCannotCoverEndsItWithOneLineAndStatusOne)
{
    // Positions travel as signed 16-bit numbers: none of these can be
    // covered, whether at the start or once it runs.
    struct Case {
        const char* name;
        XRectangle monitor;
        const char* said;
    };
    const Case cases[] = {
        {"wider", {0, 0, 33000, 100}, "33000x100 at (0, 0)"},
        {"taller", {0, 0, 100, 33000}, "100x33000 at (0, 0)"},
        {"out of reach", {32000, 0, 1000, 100}, "1000x100 at (32000, 0)"},
    };
    const raster::Picture desktop = test::Pattern(640, 480);
    client_.SetDesktop(desktop);
    for (const Case& c : cases)
        for (const bool running : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (running ? " once it runs" : " at the start"));
            if (running) {
                Start();
                ExpectRunningOn({0, 0, 640, 480}, desktop);
            }
            client_.SetMonitor("HUGE", c.monitor, true, false);
            if (!running)
                Start();
            EXPECT_EQ(saver_->WaitForExit(), 1);
            EXPECT_EQ(saver_->Errors(), std::string("blinkorb: the X screen's primary monitor, ") +
                                            c.said + ", is too large to cover\n");
            EXPECT_TRUE(Eventually([&] {
                return test::SameOnScreen(client_.Screenshot(), desktop);
            })) << "the screen is not as it was";
            client_.DeleteMonitor("HUGE");
        }
}

// The saver and the window system's probe share the Linux entry and the X11
// screen, which these tests are about: each row starts one of them and waits
// until it shows.
struct Program {
    const char* name;
    std::function<std::unique_ptr<Process>(const Process::Environment&)> launch;
    std::function<bool(Process&, const Client&, const raster::Picture& desktop,
                       Clock::time_point started)>
        shows;
};

const Program PROGRAMS[] = {
    {"saver", Launch,
     [](Process&, const Client& client, const raster::Picture& desktop, Clock::time_point started) {
         return Eventually([&] { return ShownTick(client, desktop, started).has_value(); });
     }},
    {"probe",
     [](const Process::Environment& environment) {
         return std::make_unique<Process>(
             std::vector<std::string>{X11_PROBE, "100", "80", "141", "121"}, environment);
     },
     [](Process& probe, const Client&, const raster::Picture&, Clock::time_point) {
         return probe.WaitForLine("paint");
     }},
};

TEST(WithoutServerTest, ServerDeathEndsItWithAnError)
{
    for (const Program& program : PROGRAMS) {
        SCOPED_TRACE(program.name);
        Server server(WIDTH, HEIGHT);
        std::unique_ptr<Process> process;
        {
            // Closed before the server dies: Xlib would end this test on the
            // lost connection.
            Client client(server.Name());
            const raster::Picture desktop = test::Pattern(WIDTH, HEIGHT);
            client.SetDesktop(desktop);
            const auto started = Clock::now();
            process = program.launch({{"DISPLAY", server.Name()}});
            ASSERT_TRUE(program.shows(*process, client, desktop, started)) << process->Errors();
        }

        const auto killed = Clock::now();
        server.Kill();
        // A second on an idle machine, far longer on a busy one; a hang or a
        // spin never ends.
        const std::optional<int> status = process->WaitForExit();
        const auto took = std::chrono::duration_cast<Duration>(Clock::now() - killed);
        RecordProperty(std::string(program.name) + "_exit_after_server_death_ms",
                       int(took.count()));
        ASSERT_TRUE(status.has_value()) << "still running after its server died";
        EXPECT_NE(*status, 0);
        EXPECT_EQ(process->Errors(), "blinkorb: lost the connection to the X server\n")
            << "exit after " << took.count() << " ms";
    }
}

TEST(WithoutServerTest, NoDisplayGivesOneLineAndStatusOne)
{
    // A display number far above any that a test's server takes.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {":65000", ":65000"},
    };
    for (const Program& program : PROGRAMS)
        for (const auto& [display, shown] : cases) {
            SCOPED_TRACE(std::string(program.name) + " on " + display.value_or("unset"));
            const std::unique_ptr<Process> process = program.launch({{"DISPLAY", display}});
            EXPECT_EQ(process->WaitForExit(), 1);
            EXPECT_EQ(process->Errors(), "blinkorb: cannot open display \"" + shown + "\"\n");
        }
}

TEST(WithoutServerTest, ScreenWithoutMonitorsTooLargeToCoverGivesOneLineAndStatusOne)
{
    // A server without RandR has only its screen's size to go by.
    const std::pair<int, int> sizes[] = {{33000, 64}, {64, 33000}};
    for (const auto& [width, height] : sizes) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        Server server(width, height, {"-extension", "RANDR"});
        for (const Program& program : PROGRAMS) {
            SCOPED_TRACE(std::string(program.name) + " on " + size);
            const std::unique_ptr<Process> process = program.launch({{"DISPLAY", server.Name()}});
            EXPECT_EQ(process->WaitForExit(), 1);
            EXPECT_EQ(process->Errors(), "blinkorb: the X screen's primary monitor, " + size +
                                             " at (0, 0), is too large to cover\n");
        }
    }
}

} // namespace
