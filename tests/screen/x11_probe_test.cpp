// The X11 screen as a whole program meets it: the probe (x11_probe.cpp) runs
// on a private server through the program's entry, and the test looks at the
// screen and types and clicks through a connection of its own.

#include "platform/raster/geometry.h"
#include "platform/screen/x11/x11_screen.h"

// Before any X header: X.h defines None, a name gtest uses.
#include <gtest/gtest.h>

#include "tests/support/pictures.h"
#include "tests/support/x11_harness.h"

#include <X11/keysym.h>

#include <csignal>
#include <memory>

namespace {

using test::Eventually;
using test::Process;
using x11test::Client;
using x11test::Server;

constexpr raster::Rect ELLIPSE{100, 80, 141, 121};

using test::DifferingOnScreen;

std::unique_ptr<Process> StartProbe(const Process::Environment& environment)
{
    return std::make_unique<Process>(
        std::vector<std::string>{X11_PROBE, std::to_string(ELLIPSE.left),
                                 std::to_string(ELLIPSE.top), std::to_string(ELLIPSE.right),
                                 std::to_string(ELLIPSE.bottom)},
        environment);
}

// What the probe printed about input, without its paints and its tick.
std::vector<std::string> InputLines(const Process& probe)
{
    std::vector<std::string> lines;
    for (const std::string& line : probe.Lines())
        if (line != "paint" && line != "tick")
            lines.push_back(line);
    return lines;
}

class ProbeTest : public testing::Test {
protected:
    // Starts the probe and waits for its first paint: by then its window is
    // shown and has the keyboard and the mouse.
    void Start()
    {
        probe_ = StartProbe({{"DISPLAY", server_.Name()}});
        ASSERT_TRUE(probe_->WaitForLine("paint")) << probe_->Errors();
    }

    // Reads the probe's output to its end; its exit status.
    std::optional<int> Finish()
    {
        while (probe_->ReadLine()) {
        }
        return probe_->WaitForExit();
    }

    Server server_;
    Client client_{server_.Name()};
    std::unique_ptr<Process> probe_;
};

TEST_F(ProbeTest, ScreenShowsThePictureUnderTheWindowWithTheEllipseInverted)
{
    const raster::Picture desktop = test::Pattern(640, 480);
    client_.SetDesktop(desktop);
    raster::Picture expected = desktop;
    raster::SpanList spans;
    raster::AppendEllipseSpans(ELLIPSE, expected.Bounds(), spans);
    expected.InvertSpans(spans);

    Start();
    raster::Picture shot = client_.Screenshot();
    EXPECT_TRUE(Eventually([&] {
        shot = client_.Screenshot();
        return DifferingOnScreen(shot, expected) == 0;
    })) << DifferingOnScreen(shot, expected)
        << " pixels differ, " << DifferingOnScreen(shot, desktop) << " from the desktop";

    client_.Type(XK_Escape);
    EXPECT_EQ(Finish(), 0);
    EXPECT_TRUE(Eventually([&] {
        shot = client_.Screenshot();
        return DifferingOnScreen(shot, desktop) == 0;
    })) << "the window left "
        << DifferingOnScreen(shot, desktop) << " pixels behind";
}

// The lines the probe prints for input given at (x, y), a move going 10
// pixels on along the row as ClientInput's do.
std::vector<std::string> Printed(const std::vector<std::string>& messages, int& x, int y)
{
    std::vector<std::string> lines;
    for (const std::string& message : messages) {
        if (message == "move")
            x += 10;
        const bool placed = message == "move" || message.find("button") != std::string::npos;
        lines.push_back(placed ? message + " " + std::to_string(x) + " " + std::to_string(y)
                               : message);
    }
    return lines;
}

TEST_F(ProbeTest, WhatEndsTheSaverEndsItWithStatusZero)
{
    for (const test::InputCase& c : test::ENDING_INPUT) {
        SCOPED_TRACE(c.name);
        x11test::ClientInput input(client_, 200, 150);
        Start();
        c.give(input);
        EXPECT_EQ(Finish(), 0) << probe_->Errors();
        int x = 200;
        EXPECT_EQ(InputLines(*probe_), Printed(c.messages, x, 150));
    }
}

TEST_F(ProbeTest, WhatLeavesTheSaverRunningDoesNotEndIt)
{
    // What is held as it starts is let go while it runs.
    x11test::ClientInput input(client_, 10, 20);
    for (const test::HeldCase& c : test::HELD_AT_START)
        c.hold(input, true);
    Start();
    int x = 10;
    std::vector<std::string> expected;
    for (const test::HeldCase& c : test::HELD_AT_START) {
        c.hold(input, false);
        for (std::string& line : Printed(c.messages, x, 20))
            expected.push_back(std::move(line));
    }
    for (const test::InputCase& c : test::LASTING_INPUT) {
        c.give(input);
        for (std::string& line : Printed(c.messages, x, 20))
            expected.push_back(std::move(line));
    }
    // Then a plain key, which must be what ends it.
    client_.Type(XK_Escape);
    expected.push_back("keydown 0x1B");

    EXPECT_EQ(Finish(), 0) << probe_->Errors();
    EXPECT_EQ(InputLines(*probe_), expected);
}

TEST_F(ProbeTest, TimerTicksWhileItWaitsForInput)
{
    Start();
    EXPECT_TRUE(probe_->WaitForLine("tick"));
    client_.Type(XK_Escape);
    EXPECT_EQ(Finish(), 0);
}

TEST_F(ProbeTest, CursorIsInvisibleWhileItRuns)
{
    client_.MoveTo(300, 200);
    ASSERT_FALSE(client_.CursorInvisible());
    Start();
    EXPECT_TRUE(Eventually([&] { return client_.CursorInvisible(); }));
    client_.Type(XK_Escape);
    EXPECT_EQ(Finish(), 0);
    EXPECT_TRUE(Eventually([&] { return !client_.CursorInvisible(); }))
        << "the cursor stayed hidden after the program ended";
}

TEST_F(ProbeTest, StaysAboveWindowsThatCoverIt)
{
    Start();
    EXPECT_EQ(client_.TopWindowTitle(), "Blinkorb");
    const ::Window cover = client_.CreateWindow(client_.Root(), 0, 0, 200, 200, true, false);
    XStoreName(client_.Get(), cover, "Cover");
    XMapRaised(client_.Get(), cover);
    XSync(client_.Get(), False);
    EXPECT_TRUE(Eventually([&] { return client_.TopWindowTitle() == "Blinkorb"; }));
}

TEST_F(ProbeTest, AnotherCopyFindsItByTitle)
{
    std::string error;
    const std::unique_ptr<screen::ScreenBackend> display =
        screen::OpenX11Screen(server_.Name().c_str(), error);
    ASSERT_NE(display, nullptr) << error;
    EXPECT_FALSE(display->HasForeignWindow("Blinkorb"));
    Start();
    EXPECT_TRUE(display->HasForeignWindow("Blinkorb"));
}

} // namespace
