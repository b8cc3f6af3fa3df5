// The whole program, theApp and its saver window, on the in-memory screen:
// what the user sees and what ends it.
#include "app/saver_app.h"
#include "saver/main_frame.h"
#include "tests/support/ending_input.h"
#include "tests/support/figure_pictures.h"
#include "tests/support/memory_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

using screen::InputEvent;
using screen::MouseButton;

using test::After;
using test::Pattern;
using test::WithFigures;

// A user's input as the in-memory screen's script: each at its own time,
// 10 ms after the one before, from a given time on. What was held before the
// program started is not in the script, only its release.
class ScriptedInput final : public test::UserInput {
public:
    // The screen must outlive this script, as only a reference to it is kept. The first input
    // given lands at exactly `from`.
    ScriptedInput(screen::MemoryScreen& screen, std::int64_t from) : screen_(screen), next_(from) {}

    // When the last input comes.
    std::int64_t Last() const { return next_ - STEP_MS; }

    // The alt flag is set only when the key typed is Alt itself, so a plain key press carries no
    // modifier.
    void Type(test::Key key) override { screen_.KeyPress(Next(), int(key), key == test::Key::Alt); }
    void TypeWithAlt(test::Key key) override
    {
        // Alt down, the key and Alt up all share one time slot, so this takes 10 ms like any other
        // input. Alt is released after the key, so the key press is seen with alt held.
        const std::int64_t at = Next();
        screen_.At(at, {.kind = Kind::KeyDown, .keyCode = int(test::Key::Alt), .alt = true});
        screen_.KeyPress(at, int(key), true);
        screen_.At(at, {.kind = Kind::KeyUp, .keyCode = int(test::Key::Alt), .alt = true});
    }
    // Every click lands at (0, 0); only its time and button vary.
    void Click(test::Button button) override { screen_.Click(Next(), Of(button), 0, 0); }
    void Wheel(bool away) override
    {
        // Moving the wheel away gives +1 notch, and toward gives -1.
        screen_.At(Next(), {.kind = Kind::Wheel, .wheelNotches = away ? 1 : -1});
    }
    void Move() override
    {
        const std::int64_t at = Next();
        // The x position is the event's own time, so consecutive moves never go to the same point:
        // a move at 15 ms goes to x 15, the next at 25 ms to x 25, and y stays 1.
        screen_.MouseMove(at, int(at), 1);
    }
    void Hold(test::Key key, bool down) override
    {
        // Pressing a key down scripts nothing and takes no time slot, because what was held before
        // the start is not in the script. Only the release advances Last().
        if (!down)
            screen_.At(Next(), {.kind = Kind::KeyUp, .keyCode = int(key)});
    }
    void Hold(test::Button button, bool down) override
    {
        // As with keys, only the button release is scripted, at its own slot.
        if (!down)
            screen_.At(Next(), {.kind = Kind::ButtonUp, .button = Of(button)});
    }

private:
    using Kind = InputEvent::Kind;
    static constexpr std::int64_t STEP_MS = 10;

    // Left and Middle map one to one. Right, and any other value, falls through to
    // MouseButton::Right.
    static MouseButton Of(test::Button button)
    {
        switch (button) {
        case test::Button::Left:
            return MouseButton::Left;
        case test::Button::Middle:
            return MouseButton::Middle;
        case test::Button::Right:
            break;
        }
        return MouseButton::Right;
    }
    // Hands out slots 10 ms apart: from 15 it gives 15, 25, 35 and so on. With nothing given yet,
    // Last() is `from` - 10.
    std::int64_t Next()
    {
        const std::int64_t at = next_;
        next_ += STEP_MS;
        return at;
    }

    screen::MemoryScreen& screen_;
    std::int64_t next_;
};

class SaverTest : public testing::Test {
protected:
    // s_nMouseMoves is a static count that the application keeps, so each test must start it from
    // zero itself.
    void SetUp() override { s_nMouseMoves = 0; }
    void TearDown() override
    {
        // The observer and the screen are process-wide. The observers used here capture test
        // locals, so leaving one installed would call into a finished test.
        winapi::SetMessageObserver(nullptr);
        winapi::UseScreen(nullptr);
    }

    screen::MemoryScreen& Screen(std::int32_t width = 320, std::int32_t height = 240)
    {
        // Each call installs a fresh in-memory screen whose desktop is Pattern(width, height) and
        // replaces display_.
        display_ = &test::UseMemoryScreen(Pattern(width, height));
        return *display_;
    }

    // Calls onPaint after every frame the saver window paints, with the
    // number of ticks handled so far.
    void WatchFrames(std::function<void(int ticks, HWND window)> onPaint)
    {
        // ticks_ is incremented by every WM_TIMER message. Paints reaching a window that IsWindow
        // no longer reports are skipped, so the callback only sees live windows.
        winapi::SetMessageObserver([this, onPaint](HWND window, UINT message) {
            if (message == WM_TIMER)
                ++ticks_;
            else if (message == WM_PAINT && IsWindow(window))
                onPaint(ticks_, window);
        });
    }

    // Runs the whole MFC application to its end on the installed screen and returns its exit
    // status.
    int Run() { return AfxWinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOW); }

    // This cast relies on m_pMainWnd being a CMainFrame. The pointer is only valid while the
    // window exists, so use it from inside a paint callback.
    const CMainFrame* Frame() const { return static_cast<const CMainFrame*>(theApp.m_pMainWnd); }

    screen::MemoryScreen* display_ = nullptr;
    int ticks_ = 0;
};

TEST_F(SaverTest, ClosingInputEndsWithStatusZero)
{
    // Before the first tick, and between ticks.
    for (const std::int64_t at : {0, 55})
        for (const test::InputCase& c : test::ENDING_INPUT) {
            // Each case runs twice: its input at 0 ms, before the first tick, and at 55 ms,
            // halfway between ticks 5 and 6.
            SCOPED_TRACE(testing::Message() << c.name << " at " << at << " ms");
            screen::MemoryScreen& screen = Screen();
            ScriptedInput input(screen, at);
            c.give(input);
            std::int64_t closedAt = -1;
            // WM_NCDESTROY is the last message a window gets, so screen.Now() at that point is the
            // time the window closed. Expecting `at` means the window must close at the time of
            // the case's first scripted input.
            winapi::SetMessageObserver([&](HWND, UINT message) {
                if (message == WM_NCDESTROY)
                    closedAt = screen.Now();
            });
            EXPECT_EQ(Run(), 0);
            EXPECT_EQ(closedAt, at);
            // After the run the screen must be back to the desktop, and the cursor must still be
            // hidden.
            EXPECT_TRUE(screen.Screen() == screen.Desktop()) << "the picture is not back";
            EXPECT_FALSE(screen.CursorVisible());
        }
}

TEST_F(SaverTest, TheFourthMouseMoveCloses)
{
    // The moves come at 15, 25, 35 and 45 ms; the window must close on the fourth, at 45 ms.
    screen::MemoryScreen& screen = Screen();
    // Focus changes in between do not reset the count.
    screen.MouseMove(15, 1, 1);
    screen.At(22, {InputEvent::Kind::FocusLost});
    screen.MouseMove(25, 2, 1);
    screen.At(28, {InputEvent::Kind::FocusGained});
    screen.MouseMove(35, 3, 1);
    screen.MouseMove(45, 4, 1);
    std::int64_t closedAt = -1;
    winapi::SetMessageObserver([&](HWND, UINT message) {
        if (message == WM_NCDESTROY)
            closedAt = screen.Now();
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(closedAt, 45);
    EXPECT_EQ(s_nMouseMoves, 4);
}

TEST_F(SaverTest, InputThatDoesNotCloseThenAFourthMove)
{
    screen::MemoryScreen& screen = Screen();
    // Held keys and buttons are released first, then the lasting input, then the fourth move.
    // Last() is therefore the time of the last scripted event, and the window must close then.
    ScriptedInput input(screen, 15);
    for (const test::HeldCase& c : test::HELD_AT_START)
        c.hold(input, false);
    for (const test::InputCase& c : test::LASTING_INPUT)
        c.give(input);
    test::FOURTH_MOVE.give(input);
    std::int64_t closedAt = -1;
    winapi::SetMessageObserver([&](HWND, UINT message) {
        if (message == WM_NCDESTROY)
            closedAt = screen.Now();
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(closedAt, input.Last()) << "it did not end at the fourth move";
    EXPECT_EQ(s_nMouseMoves, 4);
}

TEST_F(SaverTest, AnotherCopyRunningMeansNothingShown)
{
    screen::MemoryScreen& screen = Screen();
    // With a foreign window of the saver's title, the program must return 0 before it creates a
    // window. The observer never firing shows that no window received a message, and the cursor is
    // left visible.
    screen.AddForeignWindow("Blinkorb");
    bool anyMessage = false;
    winapi::SetMessageObserver([&](HWND, UINT) { anyMessage = true; });
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(anyMessage) << "a window was created";
    EXPECT_TRUE(screen.Screen() == screen.Desktop());
    EXPECT_TRUE(screen.CursorVisible());
}

TEST_F(SaverTest, NoWindowEndsAtOnceWithStatusOne)
{
    // When window creation is refused, the program must end with status 1.
    Screen().RefuseWindows();
    EXPECT_EQ(Run(), 1);
}

TEST_F(SaverTest, EveryFrameShowsThePictureWithTheCurrentFigure)
{
    // Long enough for the first three bounces of the 640 x 480 run.
    constexpr int LAST_TICK = 340;
    // One paint comes at tick 0 and one after each tick from 1 to 340, which makes 341 frames.
    // Pressing Q at tick 340 ends the run before any further paint.
    screen::MemoryScreen& screen = Screen(640, 480);
    int frames = 0;
    WatchFrames([&](int ticks, HWND) {
        ++frames;
        // A failing ASSERT here only returns from the callback; it does not stop Run.
        ASSERT_EQ(Frame()->Figure().m_nCurX, After(ticks, 640, 480).m_nCurX);
        ASSERT_TRUE(screen.Screen() == WithFigures(screen.Desktop(), {After(ticks, 640, 480)}))
            << "after tick " << ticks;
        if (ticks == LAST_TICK)
            screen.KeyPress(screen.Now(), 'Q');
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(frames, LAST_TICK + 1);
}

TEST_F(SaverTest, AfterTheDisplayChangesTheWindowCoversItAndTheFigureGoesOnInIt)
{
    // A change scripted with its new desktop, or as the bare input the
    // screens hand over, whose desktop is the old one where the two overlap
    // and black where the screen grew.
    struct Case {
        const char* name;
        std::int32_t fromWidth, fromHeight, toWidth, toHeight;
        bool bare;
    };
    const Case cases[] = {{"grow", 320, 240, 640, 480, false},
                          {"shrink", 640, 480, 320, 240, false},
                          {"grow, bare", 320, 240, 640, 480, true},
                          {"shrink, bare", 640, 480, 320, 240, true}};
    // The change comes between ticks; by the last tick the figure has
    // bounced in the new screen.
    constexpr int CHANGE_TICK = 50;
    constexpr int LAST_TICK = 400;
    constexpr std::int64_t TICK_MS = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_nMouseMoves = 0;
        ticks_ = 0;
        screen::MemoryScreen& screen = Screen(c.fromWidth, c.fromHeight);
        // CHANGE_AT is 50 * 10 + 5 = 505 ms, between tick 50 and tick 51. Ticks after 50 therefore
        // use the new size.
        constexpr std::int64_t CHANGE_AT = CHANGE_TICK * TICK_MS + 5;
        raster::Picture changed(c.toWidth, c.toHeight);
        if (c.bare) {
            screen.At(CHANGE_AT, {.kind = InputEvent::Kind::DisplayChange,
                                  .width = c.toWidth,
                                  .height = c.toHeight,
                                  .bitsPerPixel = 32});
            const raster::Picture before = Pattern(c.fromWidth, c.fromHeight);
            // When growing from 320x240 to 640x480, the overlap is the old 320x240 pattern. When
            // shrinking, it is the top-left 320x240 of the old 640x480 pattern.
            for (std::int32_t y = 0; y < std::min(c.fromHeight, c.toHeight); ++y)
                for (std::int32_t x = 0; x < std::min(c.fromWidth, c.toWidth); ++x)
                    changed.At(x, y) = before.At(x, y);
        } else {
            changed = Pattern(c.toWidth, c.toHeight);
            screen.ChangeDisplay(CHANGE_AT, changed);
        }
        // expected is advanced once per frame after the first, using the size in force at that
        // tick. This relies on exactly one paint per tick.
        figure::FigureState expected = After(0, c.fromWidth, c.fromHeight);
        int frames = 0;
        WatchFrames([&](int ticks, HWND window) {
            const bool after = ticks > CHANGE_TICK;
            const std::int32_t width = after ? c.toWidth : c.fromWidth;
            const std::int32_t height = after ? c.toHeight : c.fromHeight;
            if (ticks > 0)
                expected.Tick([=] { return width; }, [=] { return height; });
            ++frames;
            RECT client{};
            GetClientRect(window, &client);
            // The client area must follow the display size: the old size up to tick 50 and the new
            // size after it.
            ASSERT_EQ(client.right, width) << "after tick " << ticks;
            ASSERT_EQ(client.bottom, height) << "after tick " << ticks;
            // The desktop as it was where the screen grew, and exactly the
            // figure of this tick.
            ASSERT_TRUE(screen.Screen() ==
                        WithFigures(after ? changed : Pattern(width, height), {expected}))
                << "after tick " << ticks;
            if (ticks == LAST_TICK)
                screen.KeyPress(screen.Now(), 'Q');
        });
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(frames, LAST_TICK + 1);
        // After the run the screen must show the desktop again; for a scripted change, that is the
        // new desktop.
        EXPECT_TRUE(screen.Screen() == screen.Desktop());
    }
}

TEST_F(SaverTest, AFocusGainRestartsAndLeavesTheLastFigure)
{
    screen::MemoryScreen& screen = Screen();
    // Focus leaves after the fifth tick and comes back before the sixth.
    screen.At(51, {InputEvent::Kind::FocusLost});
    screen.At(53, {InputEvent::Kind::FocusGained});
    std::optional<raster::Picture> seen;
    WatchFrames([&](int ticks, HWND) {
        if (ticks == 7) {
            seen = screen.Screen();
            screen.KeyPress(screen.Now(), 'Q');
        }
    });
    EXPECT_EQ(Run(), 0);
    // ticks_ keeps counting across the restart, so tick 7 is the second tick from the centre. That
    // is why After(2) is expected.
    ASSERT_TRUE(seen);
    // The figure of tick 5 was never un-drawn, the restart's un-draw step drew
    // the centre figure, and the figure moved on two ticks from the centre.
    EXPECT_TRUE(*seen == WithFigures(screen.Desktop(),
                                     {After(5, 320, 240), After(0, 320, 240), After(2, 320, 240)}));
}

TEST_F(SaverTest, APaintWithoutATickLeavesStrayFigures)
{
    screen::MemoryScreen& screen = Screen();
    std::optional<raster::Picture> seen;
    bool repainted = false;
    WatchFrames([&](int ticks, HWND window) {
        // The repainted flag makes only one extra paint. Without it, the repaint would itself come
        // with ticks == 5 and invalidate the window again, over and over.
        if (ticks == 5 && !repainted) {
            repainted = true;
            ::InvalidateRect(window, nullptr, FALSE); // as an exposure would
        }
        if (ticks == 6) {
            seen = screen.Screen();
            screen.KeyPress(screen.Now(), 'Q');
        }
    });
    EXPECT_EQ(Run(), 0);
    ASSERT_TRUE(seen);
    // The extra paint at tick 5 leaves the figures of ticks 4, 5 and 6 on screen together, as the
    // expected picture shows.
    EXPECT_TRUE(*seen == WithFigures(screen.Desktop(),
                                     {After(4, 320, 240), After(5, 320, 240), After(6, 320, 240)}));
}

TEST_F(SaverTest, TheWindowIsTheMainWindowAndIsKnownByItsClassName)
{
    screen::MemoryScreen& screen = Screen();
    // Q at 25 ms falls between ticks 2 and 3, so the window paints a few frames before it closes.
    screen.KeyPress(25, 'Q');
    const CRuntimeClass* runtimeClass = nullptr;
    HWND found = nullptr;
    WatchFrames([&](int, HWND window) {
        // The class and window are read only at the first paint, while the main window surely
        // exists.
        if (!runtimeClass) {
            runtimeClass = theApp.m_pMainWnd->GetRuntimeClass();
            found = FindWindowA(nullptr, "Blinkorb");
            EXPECT_EQ(found, window);
        }
    });
    EXPECT_EQ(Run(), 0);
    ASSERT_NE(runtimeClass, nullptr);
    EXPECT_STREQ(runtimeClass->m_lpszClassName, "CMainFrame");
    // After Run, theApp must no longer point at the destroyed main window.
    EXPECT_EQ(theApp.m_pMainWnd, nullptr) << "the framework keeps a destroyed main window";
}

} // namespace
