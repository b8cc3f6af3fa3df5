// The blinkorb program itself on a private headless KWin, as a KDE Plasma
// user meets it: the desktop's picture from KWin's screenshot service with
// the figure over it, what ends it and what does not, the cursor, a second
// copy, the picture refused, and KWin going away.

#include <gtest/gtest.h>

#include "tests/support/figure_search.h"
#include "tests/support/kwin_harness.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kwintest::HEIGHT;
using kwintest::KWin;
using kwintest::WIDTH;
using test::Duration;
using test::Eventually;
using test::Process;
using Clock = std::chrono::steady_clock;

// KWin compares the path of a caller's executable with the grant's.
std::filesystem::path Saver()
{
    return std::filesystem::canonical(BLINKORB);
}

// Whether stderr holds one line of the program's own, and nothing else.
bool OneLine(const std::string& errors)
{
    return errors.starts_with("blinkorb: ") && errors.find('\n') == errors.size() - 1;
}

class KWinSaverTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = kwintest::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        kwin_ = std::make_unique<KWin>(wallpaper_, Granted() ? Saver() : std::filesystem::path());
    }

    // Whether the saver is granted KWin's screenshots.
    virtual bool Granted() const { return true; }

    // Starts the saver and waits for its figure over the background: by then
    // its surface is shown and has the keyboard.
    void Start(const std::optional<std::string>& bus = std::nullopt)
    {
        Launch(bus);
        bool shown = false;
        Eventually([&] {
            return (shown = ShownTick().has_value()) ||
                   saver_->WaitForExit(Duration(0)).has_value();
        });
        ASSERT_TRUE(shown) << "no figure of the run on the screen; " << saver_->Errors();
    }

    // Starts the saver, on another session bus than KWin's if one is given.
    void Launch(const std::optional<std::string>& bus = std::nullopt)
    {
        Process::Environment environment = kwin_->Environment();
        if (bus)
            environment["DBUS_SESSION_BUS_ADDRESS"] = *bus;
        started_ = Clock::now();
        saver_ = std::make_unique<Process>(std::vector<std::string>{Saver().string()}, environment);
    }

    // The tick whose frame the output shows, if it shows exactly one over the
    // background. Ticks are 10 ms apart and never early.
    std::optional<int> ShownTick(KWin::Cursor cursor = KWin::Cursor::Hidden) const
    {
        const auto elapsed = std::chrono::duration_cast<Duration>(Clock::now() - started_);
        return test::FindTick(kwin_->Screenshot(cursor), background_, int(elapsed.count() / 9) + 2);
    }

    // Whether the figure moves on: two frames some ticks apart.
    bool Animates(KWin::Cursor cursor = KWin::Cursor::Hidden) const
    {
        std::optional<int> earlier, later;
        return Eventually([&] { return (earlier = ShownTick(cursor)).has_value(); }) &&
               Eventually(
                   [&] { return (later = ShownTick(cursor)).has_value() && *later > *earlier; });
    }

    // Whether it still runs once it has surely handled what came before: it
    // reads what has come before each frame it paints.
    bool Running() const
    {
        std::optional<int> now, later;
        return Eventually([&] { return (now = ShownTick()).has_value(); }) && Eventually([&] {
                   return (later = ShownTick()).has_value() && *later >= *now + 2;
               }) &&
               !saver_->WaitForExit(Duration(0)).has_value();
    }

    // Ends it with a key, as a user does; gives what it said.
    std::string End()
    {
        kwintest::SeatInput(*kwin_).Type(test::Key::Escape);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        return saver_->Errors();
    }

    const raster::Picture wallpaper_ = test::Pattern(WIDTH, HEIGHT);
    // What the saver shows its figure over.
    raster::Picture background_ = wallpaper_;
    std::unique_ptr<KWin> kwin_;
    Clock::time_point started_;
    std::unique_ptr<Process> saver_;
};

TEST_F(KWinSaverTest, ShowsTheDesktopWithOneFigureOfTheRunMovingOverItAndLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::optional<int> tick;
    EXPECT_TRUE(Eventually([&] { return (tick = ShownTick()).has_value(); }))
        << "the screen is not the desktop with exactly one figure of the run";
    EXPECT_GT(tick.value_or(0), 0) << "the figure has not moved after a second";
    EXPECT_TRUE(Animates());

    EXPECT_EQ(End(), "");
    EXPECT_TRUE(Eventually([&] { return kwin_->Screenshot() == wallpaper_; }))
        << "the figure stayed on the screen";
}

TEST_F(KWinSaverTest, WhatEndsItEndsItWithStatusZero)
{
    kwintest::SeatInput input(*kwin_);
    for (const test::InputCase& c : test::ENDING_INPUT) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start());
        c.give(input);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
    }
}

TEST_F(KWinSaverTest, WhatLeavesItRunningDoesThenAFourthMoveEndsIt)
{
    kwintest::SeatInput input(*kwin_);
    // What is held down as the saver takes the seat is let go while it runs.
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

TEST_F(KWinSaverTest, NoCursorShowsWhileItRunsAndItComesBackAfterwards)
{
    kwin_->MoveTo(100, 100);
    ASSERT_TRUE(Eventually([&] { return kwin_->Screenshot(KWin::Cursor::Shown) != wallpaper_; }))
        << "the pointer shows no cursor even without the saver";
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Animates(KWin::Cursor::Shown)) << "the cursor shows over the saver";
    EXPECT_EQ(End(), "");
    EXPECT_TRUE(Eventually([&] { return kwin_->Screenshot(KWin::Cursor::Shown) != wallpaper_; }))
        << "the cursor did not come back";
}

TEST_F(KWinSaverTest, SecondCopyExitsAtOnceWithStatusZeroAndNeitherLeavesAFileBehind)
{
    const auto runtimeFiles = [&] {
        std::set<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(kwin_->Where().runtimeDir))
            files.insert(entry.path());
        return files;
    };
    const std::set<std::filesystem::path> before = runtimeFiles();
    ASSERT_NO_FATAL_FAILURE(Start());
    Process second({Saver().string()}, kwin_->Environment());
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_EQ(second.Errors(), "");
    // A frame of the second copy's would stay on the screen beside the first
    // copy's figure.
    EXPECT_TRUE(Animates()) << "the screen is not the first copy's figure alone";
    EXPECT_TRUE(Running()) << "the first copy ended";
    EXPECT_EQ(End(), "");
    EXPECT_EQ(runtimeFiles(), before);
}

TEST_F(KWinSaverTest, KWinsDeathEndsItWithStatusOneAndOneLine)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    kwin_->Kill();
    const std::optional<int> status = saver_->WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still running after KWin died";
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(OneLine(saver_->Errors())) << saver_->Errors();
}

// No .desktop file grants the saver KWin's screenshots.
class KWinRefusingTest : public KWinSaverTest {
protected:
    bool Granted() const override { return false; }
};

TEST_F(KWinRefusingTest, RunsOverBlackAndSaysInOneLineWhichGrantIsMissing)
{
    background_ = raster::Picture(WIDTH, HEIGHT, 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Animates());
    const std::string grant =
        (Saver().parent_path() / BLINKORB_DESKTOP_FILE_FROM_EXE).lexically_normal().string();
    EXPECT_EQ(End(), "blinkorb: no picture of the desktop from KWin (KWin grants it only to a "
                     "program whose installed .desktop file names it and has "
                     "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2; install " +
                         grant + " with the program): the saver runs over black\n");
}

TEST_F(KWinRefusingTest, WithoutAPictureFromTheServiceRunsOverBlackAndSaysWhy)
{
    background_ = raster::Picture(WIDTH, HEIGHT, 0);
    const struct {
        const char* name;
        kwintest::SessionBus::Screenshots screenshots;
        std::string line;
    } cases[] = {
        {"no service", kwintest::SessionBus::Screenshots::Missing,
         "blinkorb: no picture of the desktop from KWin (org.kde.KWin.ScreenShot2 is not on the "
         "session bus): the saver runs over black\n"},
        // It waits ten seconds, well within a test's patience.
        {"a service that never answers", kwintest::SessionBus::Screenshots::Silent,
         "blinkorb: no picture of the desktop from KWin (it gave none in 10 seconds): the saver "
         "runs over black\n"},
        {"a picture larger than any screen", kwintest::SessionBus::Screenshots::Oversized,
         "blinkorb: no picture of the desktop from KWin (it gave a picture of 4294705156 bytes, "
         "more than a screen holds): the saver runs over black\n"},
        {"a picture cut short", kwintest::SessionBus::Screenshots::CutShort,
         "blinkorb: no picture of the desktop from KWin (it gave 4096 of 3145728 bytes): the "
         "saver runs over black\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kwintest::SessionBus bus(c.screenshots);
        ASSERT_NO_FATAL_FAILURE(Start(bus.Address()));
        EXPECT_TRUE(Animates());
        EXPECT_EQ(End(), c.line);
    }
}

TEST_F(KWinRefusingTest, TerminationSignalsWhileTheServiceIsAwaitedEndItAsTheyWould)
{
    // Gone only where it ends in order, not where the signal's grace runs
    // out.
    const std::filesystem::path lock =
        kwin_->Where().runtimeDir / (kwin_->Where().name + "-Blinkorb.lock");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        kwintest::SessionBus bus(kwintest::SessionBus::Screenshots::Silent);
        Launch(bus.Address());
        ASSERT_TRUE(Eventually([&] { return bus.Called(); })) << saver_->Errors();
        ASSERT_TRUE(std::filesystem::exists(lock)) << "no lock file while it waits";
        saver_->Signal(signal);
        // Well before the ten seconds it would wait for the answer.
        EXPECT_EQ(saver_->WaitForExit(Duration(5'000)), 128 + signal);
        EXPECT_EQ(saver_->Errors(), "");
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
        EXPECT_TRUE(Eventually([&] { return kwin_->Screenshot() == wallpaper_; }))
            << "something of it stayed on the screen";
    }
}

} // namespace
