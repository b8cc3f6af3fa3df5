// The window system's behaviour that the program relies on, at the level of
// the window-system calls, over the in-memory screen.
#include "platform/winapi/winapi.h"
#include "tests/support/memory_screen.h"
#include "tests/support/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using screen::InputEvent;
using screen::MouseButton;

// One message as RecordingProc received it, keeping only the number and wParam; the defaulted
// equality lets whole logs be compared in EXPECT_EQ.
struct Delivered {
    UINT message;
    WPARAM wParam;
    bool operator==(const Delivered&) const = default;
};

// Every logged message, in the order RecordingProc received it; SetUp empties it, and tests clear
// it again before the part they check.
std::vector<Delivered> g_log;
// What RecordingProc answers to WM_CREATE; -1 is how a test makes window creation fail.
LRESULT g_createResult = 0;
// When set, WM_PAINT draws a disc itself instead of going to the default procedure.
bool g_drawOnPaint = false;

// Prints both fields in hex, so a failing expectation shows a key-down of 'A' as 0x100(41);
// std::dec restores the stream for whatever gtest prints next.
std::ostream& operator<<(std::ostream& out, const Delivered& d)
{
    return out << "0x" << std::hex << d.message << "(" << d.wParam << ")" << std::dec;
}

// Records what it is sent, then does what the default procedure does.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // These three are left out so that each expected log holds only the messages a test names,
    // whatever else creation, the cursor or painting sends.
    if (message != WM_SETCURSOR && message != WM_NCCREATE && message != WM_ERASEBKGND)
        g_log.push_back({message, wParam});
    // Answers without the default procedure, so -1 reaches CreateWindowExA unchanged.
    if (message == WM_CREATE)
        return g_createResult;
    // R2_NOT inverts every pixel it touches, so each drawn pixel differs from the pattern beneath
    // it; BeginPaint and EndPaint also validate the update region, which the paint test checks
    // afterwards.
    if (message == WM_PAINT && g_drawOnPaint) {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(hwnd, &ps);
        SetROP2(dc, R2_NOT);
        Ellipse(dc, 0, 0, 40, 40);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Each test starts on a fresh 200x100 in-memory screen showing a pattern, with the class "test"
// registered to RecordingProc.
class WindowSystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        g_createResult = 0;
        g_drawOnPaint = false;
        // Kept so tests can schedule input, move the clock and read pixels and the cursor on this
        // screen.
        display_ = &test::UseMemoryScreen(test::Pattern(200, 100));
        Register("test", 0, nullptr);
    }
    // Detaches the memory screen so that no window-system call outlives the test's screen.
    void TearDown() override { winapi::UseScreen(nullptr); }

    // An ASSERT inside this void helper only returns from the helper, so a failed registration is
    // reported but the calling test goes on.
    static void Register(const char* name, UINT style, HCURSOR cursor)
    {
        WNDCLASSA wc{};
        wc.style = style;
        wc.lpfnWndProc = RecordingProc;
        wc.hCursor = cursor;
        wc.lpszClassName = name;
        ASSERT_NE(RegisterClassA(&wc), 0);
    }

    // A topmost popup covering the whole screen from its top-left corner, with no parent or menu;
    // it stays hidden until shown.
    HWND Create(const char* className = "test", const char* title = "window")
    {
        return CreateWindowExA(WS_EX_TOPMOST, className, title, WS_POPUP, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
    }

    // The log is cleared only after the show and the first paint, so a test sees just the messages
    // caused by what it does next.
    HWND CreateShown(const char* className = "test")
    {
        const HWND hwnd = Create(className);
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
        g_log.clear();
        return hwnd;
    }

    // Takes and dispatches messages until one comes later than time or the
    // queue gives up; returns what the window saw.
    std::vector<Delivered> RunUntil(std::int64_t time)
    {
        // The loop also ends when GetMessageA returns 0 for WM_QUIT or -1 when nothing is left;
        // the first message later than time is taken from the queue but not dispatched.
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.time <= time)
            DispatchMessageA(&msg);
        // The whole log is returned, including anything from before the call that the caller did
        // not clear.
        return g_log;
    }

    screen::MemoryScreen* display_ = nullptr;
};

using Log = std::vector<Delivered>;

TEST_F(WindowSystemTest, CreationSendsCreateDuringTheCallAndMinusOneFailsIt)
{
    const HWND hwnd = Create();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(g_log, (Log{{WM_CREATE, 0}}));
    EXPECT_FALSE(IsWindowVisible(hwnd));

    g_log.clear();
    g_createResult = -1;
    EXPECT_EQ(Create(), nullptr);
    // A failed creation still gives the window its destruction messages before CreateWindowExA
    // returns null.
    EXPECT_EQ(g_log, (Log{{WM_CREATE, 0}, {WM_DESTROY, 0}, {WM_NCDESTROY, 0}}));
}

TEST_F(WindowSystemTest, ShowFocusesAndUpdatePaintsBeforeReturning)
{
    const HWND hwnd = Create();
    g_log.clear();
    // Showing gives focus and activation and marks the whole window for painting, but sends no
    // WM_PAINT yet.
    ShowWindow(hwnd, SW_SHOW);
    EXPECT_EQ(g_log, (Log{{WM_SETFOCUS, 0}}));
    EXPECT_EQ(GetFocus(), hwnd);
    EXPECT_EQ(GetActiveWindow(), hwnd);
    RECT update;
    ASSERT_TRUE(GetUpdateRect(hwnd, &update, FALSE));
    EXPECT_EQ(update.right, 200); // the whole window
    EXPECT_EQ(update.bottom, 100);

    // UpdateWindow sends the paint before it returns and leaves no update region behind.
    UpdateWindow(hwnd);
    EXPECT_EQ(g_log, (Log{{WM_SETFOCUS, 0}, {WM_PAINT, 0}}));
    EXPECT_FALSE(GetUpdateRect(hwnd, nullptr, FALSE));
}

TEST_F(WindowSystemTest, DeliveryOrderPostedAndInputThenPaintThenTimer)
{
    const HWND hwnd = CreateShown();
    // Due at 10 ms, so RunUntil(10) still dispatches the first tick.
    SetTimer(hwnd, 7, 10, nullptr);
    InvalidateRect(hwnd, nullptr, FALSE);
    PostMessageA(hwnd, WM_USER, 1, 0);
    // Scheduled for time 0, yet read from the screen only while GetMessageA waits, after the
    // second post is already queued.
    display_->At(0, {.kind = InputEvent::Kind::KeyDown, .keyCode = 'A'});
    PostMessageA(hwnd, WM_USER, 2, 0);
    const Log log = RunUntil(10);
    // Input read while waiting comes after what was already queued; the paint
    // waits for an empty queue and the timer for no paint.
    EXPECT_EQ(log,
              (Log{{WM_USER, 1}, {WM_USER, 2}, {WM_KEYDOWN, 'A'}, {WM_PAINT, 0}, {WM_TIMER, 7}}));
}

TEST_F(WindowSystemTest, TickPaintArrivesBeforeTheNextTickAndNoBacklog)
{
    const HWND hwnd = CreateShown();
    SetTimer(hwnd, 0, 10, nullptr);
    MSG msg;
    std::vector<std::int64_t> tickTimes;
    // After every tick the window is invalidated, so the test can demand that the very next
    // message is that tick's paint.
    while (tickTimes.size() < 5) {
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
        if (msg.message == WM_TIMER) {
            tickTimes.push_back(display_->Now());
            InvalidateRect(hwnd, nullptr, FALSE);
            // The next message must be this tick's paint.
            ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
            EXPECT_EQ(msg.message, UINT(WM_PAINT));
            if (tickTimes.size() == 2)
                display_->Advance(95); // the program falls behind by nine ticks
        }
        DispatchMessageA(&msg);
    }
    // Ticks at 10 and 20; the 95 ms stall moves the clock to 115, where only one tick comes
    // instead of nine owed ones, and the beat then resumes at 125 and 135.
    EXPECT_EQ(tickTimes, (std::vector<std::int64_t>{10, 20, 115, 125, 135}));
}

TEST_F(WindowSystemTest, ATickTakenLateKeepsTheTimersBeat)
{
    const HWND hwnd = CreateShown();
    SetTimer(hwnd, 0, 10, nullptr);
    MSG msg;
    std::vector<std::int64_t> tickTimes;
    while (tickTimes.size() < 3) {
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
        if (msg.message == WM_TIMER) {
            tickTimes.push_back(display_->Now());
            if (tickTimes.size() == 1)
                display_->Advance(14); // the second tick is taken 4 ms late
        }
        DispatchMessageA(&msg);
    }
    // The tick due at 20 is taken at 24, yet the next one comes at 30 on the original beat, not at
    // 34.
    EXPECT_EQ(tickTimes, (std::vector<std::int64_t>{10, 24, 30}));
}

TEST_F(WindowSystemTest, TimersAreReplacedKilledAndGoWithTheirWindow)
{
    const HWND hwnd = CreateShown();
    SetTimer(hwnd, 1, 10, nullptr);
    SetTimer(hwnd, 1, 30, nullptr); // replaces the first
    SetTimer(hwnd, 2, 20, nullptr);
    // Timer 2 is due at 20 and timer 1, replaced, at 30; nothing fires at 10.
    EXPECT_EQ(RunUntil(30), (Log{{WM_TIMER, 2}, {WM_TIMER, 1}}));
    KillTimer(hwnd, 2);
    g_log.clear();
    // With timer 2 killed, only timer 1 fires by 60.
    EXPECT_EQ(RunUntil(60), (Log{{WM_TIMER, 1}}));

    DestroyWindow(hwnd);
    MSG msg;
    // With the window destroyed, nothing is left to wait for, so GetMessageA fails; a surviving
    // timer would keep the queue alive instead.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), -1) << "a timer outlived its window";
}

TEST_F(WindowSystemTest, QuitEndsTheLoopWithItsCode)
{
    CreateShown();
    PostQuitMessage(3);
    MSG msg;
    // WM_QUIT makes GetMessageA return 0, with the exit code in wParam.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(WindowSystemTest, CloseDestroysBeforeSendReturns)
{
    const HWND hwnd = CreateShown();
    SendMessageA(hwnd, WM_CLOSE, 0, 0);
    // The default procedure destroys the window inside SendMessageA, and the window loses focus
    // before it is destroyed.
    EXPECT_EQ(g_log, (Log{{WM_CLOSE, 0}, {WM_KILLFOCUS, 0}, {WM_DESTROY, 0}, {WM_NCDESTROY, 0}}));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowSystemTest, AScreenThatGivesWayClosesEveryWindow)
{
    const HWND first = CreateShown();
    const HWND second = CreateShown();
    // One close event from the screen reaches every window as its own WM_CLOSE, and each is
    // destroyed through the default procedure.
    display_->At(1, {InputEvent::Kind::Close});
    RunUntil(1);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), Delivered{WM_CLOSE, 0}), 2);
}

TEST_F(WindowSystemTest, PaintIsClippedToTheUpdateRegionAndValidates)
{
    const HWND hwnd = CreateShown();
    const raster::Picture before = display_->Screen();
    g_drawOnPaint = true;
    // RECT edges are exclusive on the right and bottom: x from 10 to 19 and y from 10 to 99, which
    // crosses the 40x40 disc.
    const RECT band{10, 10, 20, 100};
    InvalidateRect(hwnd, &band, FALSE);
    RunUntil(0);
    EXPECT_EQ(g_log, (Log{{WM_PAINT, 0}}));
    EXPECT_FALSE(GetUpdateRect(hwnd, nullptr, FALSE));
    for (std::int32_t y = 0; y < 100; ++y)
        for (std::int32_t x = 0; x < 200; ++x) {
            const bool inBand = x >= 10 && x < 20 && y >= 10 && y < 100;
            if (!inBand) {
                ASSERT_EQ(display_->Screen().At(x, y), before.At(x, y)) << x << "," << y;
            }
        }
    // (15, 20) lies both in the band and in the disc, so painting must have reached it.
    EXPECT_NE(display_->Screen().At(15, 20), before.At(15, 20)); // inside the disc
}

TEST_F(WindowSystemTest, NoBrushNoEraseAndHiddenWindowsShowTheDesktopAgain)
{
    const HWND hwnd = CreateShown();
    // The class has no background brush, so showing and painting by default leave the desktop
    // showing through.
    EXPECT_TRUE(display_->Screen() == display_->Desktop()) << "something erased the window";
    g_drawOnPaint = true;
    InvalidateRect(hwnd, nullptr, FALSE);
    RunUntil(0);
    EXPECT_FALSE(display_->Screen() == display_->Desktop());
    DestroyWindow(hwnd);
    // Destroying the window puts back the desktop it covered.
    EXPECT_TRUE(display_->Screen() == display_->Desktop());
}

TEST_F(WindowSystemTest, KeysAndButtonsArriveAsTheirOwnMessages)
{
    CreateShown();
    struct Case {
        InputEvent event;
        Log expected;
    };
    // Alt turns key messages into their SYS forms, and F10 is one even without it; a button-up
    // carries 0 because no button is held afterwards, and one notch down is -120 in wParam's high
    // word.
    const Case cases[] = {
        {{.kind = InputEvent::Kind::KeyDown, .keyCode = 'A'}, {{WM_KEYDOWN, 'A'}}},
        {{.kind = InputEvent::Kind::KeyUp, .keyCode = 'A'}, {{WM_KEYUP, 'A'}}},
        {{.kind = InputEvent::Kind::KeyDown, .keyCode = 'A', .alt = true}, {{WM_SYSKEYDOWN, 'A'}}},
        {{.kind = InputEvent::Kind::KeyUp, .keyCode = 'A', .alt = true}, {{WM_SYSKEYUP, 'A'}}},
        {{.kind = InputEvent::Kind::KeyDown, .keyCode = VK_F10}, {{WM_SYSKEYDOWN, VK_F10}}},
        {{.kind = InputEvent::Kind::ButtonDown, .button = MouseButton::Middle, .x = 5, .y = 5},
         {{WM_MBUTTONDOWN, MK_MBUTTON}}},
        {{.kind = InputEvent::Kind::ButtonUp, .button = MouseButton::Middle, .x = 5, .y = 5},
         {{WM_MBUTTONUP, 0}}},
        {{.kind = InputEvent::Kind::ButtonDown, .button = MouseButton::Right, .x = 5, .y = 5},
         {{WM_RBUTTONDOWN, MK_RBUTTON}}},
        {{.kind = InputEvent::Kind::ButtonUp, .button = MouseButton::Right, .x = 5, .y = 5},
         {{WM_RBUTTONUP, 0}}},
        {{.kind = InputEvent::Kind::Wheel, .x = 5, .y = 5, .wheelNotches = -1},
         {{WM_MOUSEWHEEL, MAKEWPARAM(0, -120)}}},
        {{.kind = InputEvent::Kind::Motion, .x = 6, .y = 5}, {{WM_MOUSEMOVE, 0}}},
    };
    // Each event gets its own time, so RunUntil(time) dispatches exactly that event.
    std::int64_t time = 0;
    for (const Case& c : cases) {
        g_log.clear();
        display_->At(++time, c.event);
        EXPECT_EQ(RunUntil(time), c.expected) << "event at " << time;
    }
}

TEST_F(WindowSystemTest, AltF4ClosesTheWindow)
{
    const HWND hwnd = CreateShown();
    // RecordingProc does not handle this key, so the window must be destroyed through the default
    // procedure's handling.
    display_->KeyPress(1, VK_F4, true);
    RunUntil(1);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowSystemTest, DoubleClicksOnlyForClassesThatAskForThem)
{
    Register("dblclk", CS_DBLCLKS, nullptr);
    for (const auto& [className, second] :
         {std::pair{"test", UINT(WM_LBUTTONDOWN)}, std::pair{"dblclk", UINT(WM_LBUTTONDBLCLK)}}) {
        const HWND hwnd = CreateShown(className);
        // One millisecond after now, so both clicks come after the window is shown; the second
        // click follows 100 ms later.
        const std::int64_t t = display_->Now() + 1;
        display_->Click(t, MouseButton::Left, 50, 50);
        display_->Click(t + 100, MouseButton::Left, 50, 50);
        Log downs;
        // Button-ups are dropped so that only the two downs are compared.
        for (const Delivered& d : RunUntil(t + 100))
            if (d.message != WM_LBUTTONUP)
                downs.push_back(d);
        EXPECT_EQ(downs, (Log{{WM_LBUTTONDOWN, MK_LBUTTON}, {second, MK_LBUTTON}})) << className;
        DestroyWindow(hwnd);
    }
}

TEST_F(WindowSystemTest, NothingShowsTheCursorAgainWithoutAClassCursor)
{
    Register("arrow", 0, LoadCursorA(nullptr, IDC_ARROW));
    for (const auto& [className, visibleAfterMove] :
         {std::pair{"test", false}, std::pair{"arrow", true}}) {
        const HWND hwnd = CreateShown(className);
        // Hides the cursor; a mouse move brings it back only through the class cursor the default
        // WM_SETCURSOR handling applies, which "test" lacks.
        SetCursor(nullptr);
        EXPECT_FALSE(display_->CursorVisible());
        display_->MouseMove(display_->Now() + 1, 30, 30);
        RunUntil(display_->Now() + 1);
        EXPECT_EQ(display_->CursorVisible(), visibleAfterMove) << className;
        DestroyWindow(hwnd);
    }
}

TEST_F(WindowSystemTest, FindWindowByTitleAmongOursAndOtherPrograms)
{
    // FindWindowA also matches titles of windows from other programs, and finds our own window
    // even while it is hidden.
    EXPECT_EQ(FindWindowA(nullptr, "Elsewhere"), nullptr);
    display_->AddForeignWindow("Elsewhere");
    EXPECT_NE(FindWindowA(nullptr, "Elsewhere"), nullptr);
    const HWND hwnd = Create("test", "Mine");
    EXPECT_EQ(FindWindowA(nullptr, "Mine"), hwnd);
    EXPECT_EQ(FindWindowA(nullptr, "Other"), nullptr);
}

TEST_F(WindowSystemTest, FocusChangesFromOutside)
{
    const HWND hwnd = CreateShown();
    display_->At(1, {InputEvent::Kind::FocusLost});
    display_->At(2, {InputEvent::Kind::FocusGained});
    // Focus changes from outside arrive as WM_KILLFOCUS and WM_SETFOCUS, and the window ends up
    // holding focus again.
    EXPECT_EQ(RunUntil(2), (Log{{WM_KILLFOCUS, 0}, {WM_SETFOCUS, 0}}));
    EXPECT_EQ(GetFocus(), hwnd);
}

TEST_F(WindowSystemTest, NothingLeftToHappenEndsGetMessageWithAnError)
{
    CreateShown();
    MSG msg;
    // With no timer or input pending, GetMessageA fails instead of waiting forever.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), -1);
}

} // namespace
