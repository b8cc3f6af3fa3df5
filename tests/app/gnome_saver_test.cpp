// The blinkorb program itself on a private headless GNOME Shell, as a user
// meets it: the desktop's picture from the portal with the figure over it,
// what ends it and what does not, Super kept from the Overview, the cursor,
// a second copy, a picture refused, and the shell going away.

#include <gtest/gtest.h>

#include "tests/support/figure_search.h"
#include "tests/support/gnome_harness.h"

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using gnometest::HEIGHT;
using gnometest::Shell;
using gnometest::WIDTH;
using test::Eventually;
using test::Process;

constexpr std::uint32_t XK_SUPER_L = 0xFFEB;
constexpr std::uint32_t XK_ESCAPE = 0xFF1B;

// The top bar's clock, which may turn to the next minute between two
// pictures of the desktop.
constexpr raster::Rect CLOCK{380, 0, 644, 32};

// Whether stderr holds one line of the program's own, and nothing else.
bool OneLine(const std::string& errors)
{
    return errors.starts_with("blinkorb: ") && errors.find('\n') == errors.size() - 1;
}

class GnomeSaverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = gnometest::MissingPackages(); !missing.empty())
            GTEST_SKIP() << "not installed: " << missing << " (scripts/install-deps)";
        shell_ = std::make_unique<Shell>(std::vector<Shell::Application>{{"blinkorb", BLINKORB}});
        shell_->SetScreenshotsAllowed(true);
        shell_->AllowShortcutsInhibition("blinkorb");
        // The pointer in the middle of the top left quarter, where the
        // figure starts nowhere near, and its cursor showing.
        shell_->MoveBy(WIDTH / 4.0, HEIGHT / 4.0);
        desktop_ = QuietDesktop();
    }

    // The desktop once the shell's first notice has gone from it, and
    // nothing on it changes but the clock.
    raster::Picture QuietDesktop()
    {
        std::optional<raster::Picture> last;
        raster::Picture now(1, 1);
        const bool quiet = Eventually(
            [&] {
                now = WithoutClock(shell_->Screenshot(), std::nullopt);
                const bool same = last && test::DifferingOnScreen(*last, now) == 0;
                last = now;
                // The notice shows under the top bar, in the middle.
                return same && now.At(WIDTH / 2, 70) == now.At(WIDTH / 2, 300);
            },
            test::Duration(60'000));
        EXPECT_TRUE(quiet) << "the desktop never came to rest";
        return now;
    }

    // The picture with the clock's pixels of the desktop, or black where
    // there is none.
    raster::Picture WithoutClock(raster::Picture picture,
                                 const std::optional<raster::Picture>& desktop) const
    {
        for (std::int32_t y = CLOCK.top; y < CLOCK.bottom; ++y)
            for (std::int32_t x = CLOCK.left; x < CLOCK.right; ++x)
                picture.At(x, y) = desktop ? desktop->At(x, y) : 0;
        return picture;
    }

    std::unique_ptr<Process> Launch() const
    {
        return std::make_unique<Process>(std::vector<std::string>{BLINKORB}, shell_->Environment());
    }

    // Where the figure shows over the picture, when it shows alone over it.
    std::optional<raster::Rect> Figure(const raster::Picture& over,
                                       Shell::Cursor cursor = Shell::Cursor::Hidden)
    {
        return test::OneFigure(WithoutClock(shell_->Screenshot(cursor), over), over);
    }

    // Starts the saver and waits until its figure shows alone over the
    // picture, without the cursor, and its window has the keyboard: the
    // shell gives it a moment after the window shows.
    void Start(const raster::Picture& over)
    {
        saver_ = Launch();
        ASSERT_TRUE(Eventually([&] {
            return Figure(over).has_value() || saver_->WaitForExit(test::Duration(0));
        })) << "no figure shows alone over the desktop: "
            << saver_->Errors();
        ASSERT_FALSE(saver_->WaitForExit(test::Duration(0))) << saver_->Errors();
        ASSERT_TRUE(Eventually([&] { return shell_->FocusedTitle() == "Blinkorb"; }))
            << "the keyboard is with \"" << shell_->FocusedTitle() << "\"";
        // mutter looks for the surface under the pointer only as the pointer
        // moves: a window that maps under a resting pointer has it only
        // then. A motion by nothing makes it look, and is no move.
        ASSERT_TRUE(Eventually([&] {
            shell_->MoveBy(0, 0);
            return Figure(over, Shell::Cursor::Shown).has_value();
        })) << "the cursor shows over the saver";
    }

    // Whether the figure is seen in two places, and the saver runs on.
    bool Moves(const raster::Picture& over)
    {
        std::optional<raster::Rect> first, later;
        return Eventually([&] { return (first = Figure(over)).has_value(); }) &&
               Eventually([&] { return (later = Figure(over)).has_value() && *later != *first; }) &&
               !saver_->WaitForExit(test::Duration(0));
    }

    // Ends it with a key, as a user does, and checks that it went quietly.
    void End()
    {
        shell_->Type(XK_ESCAPE);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
    }

    std::unique_ptr<Shell> shell_;
    raster::Picture desktop_{1, 1};
    std::unique_ptr<Process> saver_;
};

TEST_F(GnomeSaverTest, ShowsTheDesktopWithOneMovingFigureAndNoCursorWhichComesBackAfter)
{
    ASSERT_NE(test::DifferingOnScreen(shell_->Screenshot(Shell::Cursor::Shown),
                                      shell_->Screenshot(Shell::Cursor::Hidden)),
              0u)
        << "no cursor shows even without the saver";
    // Start waits for the cursor to go.
    ASSERT_NO_FATAL_FAILURE(Start(desktop_));
    EXPECT_TRUE(Moves(desktop_));
    End();
    EXPECT_TRUE(Eventually([&] {
        return test::DifferingOnScreen(WithoutClock(shell_->Screenshot(), desktop_), desktop_) == 0;
    })) << "the figure stayed on the screen";
    // The cursor shows again as the pointer next moves, as it does over any
    // window that hid it.
    shell_->MoveBy(1, 1);
    EXPECT_TRUE(Eventually([&] {
        return test::DifferingOnScreen(shell_->Screenshot(Shell::Cursor::Shown),
                                       shell_->Screenshot(Shell::Cursor::Hidden)) != 0;
    })) << "the cursor did not come back";
    // The portal's file is gone with its picture.
    EXPECT_TRUE(std::filesystem::is_empty(shell_->Home()));
}

TEST_F(GnomeSaverTest, WhatEndsItEndsItWithStatusZeroWhatLastsLeavesItRunning)
{
    gnometest::ShellInput input(*shell_);
    for (const test::InputCase& c : test::ENDING_INPUT) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(desktop_));
        c.give(input);
        EXPECT_EQ(saver_->WaitForExit(), 0);
        EXPECT_EQ(saver_->Errors(), "");
    }
    for (const test::HeldCase& c : test::HELD_AT_START)
        c.hold(input, true);
    ASSERT_NO_FATAL_FAILURE(Start(desktop_));
    for (const test::HeldCase& c : test::HELD_AT_START) {
        SCOPED_TRACE(c.name);
        c.hold(input, false);
    }
    for (const test::InputCase& c : test::LASTING_INPUT) {
        SCOPED_TRACE(c.name);
        c.give(input);
    }
    EXPECT_TRUE(Moves(desktop_)) << saver_->Errors();
    test::FOURTH_MOVE.give(input);
    EXPECT_EQ(saver_->WaitForExit(), 0);
    EXPECT_EQ(saver_->Errors(), "");
}

TEST_F(GnomeSaverTest, SuperReachesItAndDoesNotOpenTheOverview)
{
    ASSERT_NO_FATAL_FAILURE(Start(desktop_));
    shell_->Type(XK_SUPER_L);
    EXPECT_EQ(saver_->WaitForExit(), 0) << "Super did not end it";
    EXPECT_EQ(saver_->Errors(), "");
    // A screenshot is taken once the shell has handled what came before.
    shell_->Screenshot();
    EXPECT_FALSE(shell_->OverviewActive());
}

TEST_F(GnomeSaverTest, ASecondCopyExitsAtOnceWithStatusZeroAndNeitherLeavesAFile)
{
    // The desktop's services make folders of their own there meanwhile.
    const auto runtimeFiles = [&] {
        std::set<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(shell_->RuntimeDir()))
            if (entry.is_regular_file())
                files.insert(entry.path());
        return files;
    };
    const std::set<std::filesystem::path> before = runtimeFiles();
    ASSERT_NO_FATAL_FAILURE(Start(desktop_));
    const std::unique_ptr<Process> second = Launch();
    EXPECT_EQ(second->WaitForExit(), 0);
    EXPECT_EQ(second->Errors(), "");
    EXPECT_TRUE(Moves(desktop_)) << "the screen is not the first copy's figure alone";
    End();
    EXPECT_EQ(runtimeFiles(), before);
    EXPECT_TRUE(std::filesystem::is_empty(shell_->Home()));
}

TEST_F(GnomeSaverTest, APictureRefusedGivesOneLineAndTheFigureOverBlack)
{
    shell_->SetScreenshotsAllowed(false);
    const raster::Picture black(WIDTH, HEIGHT, 0);
    ASSERT_NO_FATAL_FAILURE(Start(black));
    EXPECT_TRUE(Moves(black));
    EXPECT_TRUE(OneLine(saver_->Errors())) << saver_->Errors();
    EXPECT_NE(saver_->Errors().find("Settings"), std::string::npos) << saver_->Errors();
    shell_->Type(XK_ESCAPE);
    EXPECT_EQ(saver_->WaitForExit(), 0);
}

TEST_F(GnomeSaverTest, WhileGnomeAsksForScreenshotsItShowsNothingAndASignalEndsIt)
{
    shell_->ForgetScreenshotsAnswer();
    saver_ = Launch();
    // The question shows; the saver does not, as it awaits the answer.
    ASSERT_TRUE(Eventually([&] {
        return test::DifferingOnScreen(WithoutClock(shell_->Screenshot(), desktop_), desktop_) != 0;
    })) << "GNOME does not ask";
    EXPECT_FALSE(Figure(desktop_).has_value());
    EXPECT_FALSE(Figure(raster::Picture(WIDTH, HEIGHT, 0)).has_value());
    EXPECT_FALSE(saver_->WaitForExit(test::Duration(0)));
    saver_->Signal(SIGTERM);
    EXPECT_EQ(saver_->WaitForExit(), 128 + SIGTERM);
    EXPECT_EQ(saver_->Errors(), "");
}

TEST_F(GnomeSaverTest, TheShellsDeathEndsItWithStatusOneAndOneLine)
{
    ASSERT_NO_FATAL_FAILURE(Start(desktop_));
    shell_->Kill();
    const std::optional<int> status = saver_->WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still running after the shell died";
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(OneLine(saver_->Errors())) << saver_->Errors();
}

} // namespace
