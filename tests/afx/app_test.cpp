// The application framework over the in-memory screen: the application
// object and its run.
#include "tests/afx/test_windows.h"

namespace afx_test {
namespace {

// The application is whichever object was constructed last and is still alive; with none alive,
// AfxGetApp gives null.
TEST_F(AfxTest, TheMostRecentlyConstructedAppIsTheAppUntilItGoes)
{
    EXPECT_EQ(AfxGetApp(), nullptr);
    // With no application object at all, AfxWinMain has nothing to run and returns 1.
    EXPECT_EQ(RunApp(), 1);
    {
        CTestApp first;
        EXPECT_EQ(AfxGetApp(), &first);
        CTestApp second;
        EXPECT_EQ(AfxGetApp(), &second);
    }
    // Both objects are gone here, second before first; neither one's destruction leaves the other
    // behind as the application.
    EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST_F(AfxTest, ClosingTheMainWindowEndsTheLoopWithZero)
{
    CTestWnd frame;
    CTestApp app;
    // InitInstance creates the frame, makes it the main window and posts WM_CLOSE, so the first
    // message the loop takes closes the main window.
    app.m_initInstance = [&frame](CTestApp& self) {
        if (!Create(frame))
            return FALSE;
        self.m_pMainWnd = &frame;
        frame.ShowWindow(SW_SHOW);
        frame.UpdateWindow();
        ::PostMessageA(frame.m_hWnd, WM_CLOSE, 0, 0);
        return TRUE;
    };
    char commandLine[] = "/s";

    // The loop ends with 0 once the main window is destroyed.
    EXPECT_EQ(AfxWinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOW), 0);

    // Destroying the main window cleared the application's pointer to it as well as unbinding the
    // frame object.
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(frame.m_hWnd, nullptr);
    EXPECT_EQ(app.m_nExitInstanceCalls, 1);
    EXPECT_EQ(app.m_hInstance, GetModuleHandleA(nullptr));
    // A pointer comparison: the application keeps the very buffer it was given.
    EXPECT_EQ(app.m_lpCmdLine, commandLine);
    EXPECT_EQ(app.m_nCmdShow, SW_SHOW);
}

TEST_F(AfxTest, OtherWindowsCanCloseWhileTheLoopRunsOn)
{
    CTestWnd frame;
    CTestWnd other;
    CTestApp app;
    // A quit request would be taken before the tick, which only comes once
    // the queue is empty.
    app.m_initInstance = [&](CTestApp& self) {
        if (!Create(frame, "frame") || !Create(other, "other"))
            return FALSE;
        self.m_pMainWnd = &frame;
        // A count of 1 means the first tick kills the timer and closes the frame.
        frame.m_nCloseAfterTicks = 1;
        ::SetTimer(frame.m_hWnd, 1, 10, nullptr);
        ::PostMessageA(other.m_hWnd, WM_CLOSE, 0, 0);
        return TRUE;
    };

    EXPECT_EQ(RunApp(), 0);

    // The other window was closed and unbound while the frame kept ticking, and its log has no
    // timer entry.
    EXPECT_EQ(other.m_hWnd, nullptr);
    EXPECT_EQ(other.m_log,
              (std::vector<std::string>{"OnClose", "OnNcDestroy", "PostNcDestroy unbound"}));
    EXPECT_EQ(frame.m_log, (std::vector<std::string>{"base OnTimer 1", "OnClose", "OnNcDestroy",
                                                     "PostNcDestroy unbound"}));
}

TEST_F(AfxTest, LoopDispatchesTimerTicksUntilTheMainWindowCloses)
{
    CTestWnd frame;
    CTestApp app;
    app.m_initInstance = [&frame](CTestApp& self) {
        if (!Create(frame))
            return FALSE;
        self.m_pMainWnd = &frame;
        frame.m_nCloseAfterTicks = 3;
        ::SetTimer(frame.m_hWnd, 4, 10, nullptr);
        return TRUE;
    };

    EXPECT_EQ(RunApp(), 0);

    EXPECT_EQ(frame.m_log,
              (std::vector<std::string>{"base OnTimer 4", "base OnTimer 4", "base OnTimer 4",
                                        "OnClose", "OnNcDestroy", "PostNcDestroy unbound"}));
    // Three ticks of the 10 ms timer: the in-memory display's clock reads 3 × 10 = 30 when the
    // loop ends.
    EXPECT_EQ(m_display->Now(), 30);
}

TEST_F(AfxTest, ExitCodeComesFromTheQuitMessageOrTheLoopsEnd)
{
    struct Case {
        const char* what;
        std::function<BOOL()> initInstance;
        int exitCode;
    };
    // The first two cases run the loop: a posted quit ends it with its own code, and a loop with
    // no window and nothing queued ends with 1.
    const Case cases[] = {
        {"quit code",
         [] {
             PostQuitMessage(3);
             return TRUE;
         },
         3},
        {"nothing can ever arrive", [] { return TRUE; }, 1},
        // Had the loop run, it would have ended with the quit code.
        {"InitInstance failed",
         [] {
             PostQuitMessage(5);
             return FALSE;
         },
         0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh in-memory screen, so nothing from the previous case's run is left
        // on it.
        test::UseMemoryScreen(200, 100);
        CTestApp app;
        app.m_initInstance = [&c](CTestApp&) { return c.initInstance(); };
        EXPECT_EQ(RunApp(), c.exitCode) << c.what;
        // ExitInstance runs once even when InitInstance refused and no loop ran.
        EXPECT_EQ(app.m_nExitInstanceCalls, 1) << c.what;
    }
}

TEST_F(AfxTest, AppNameComesFromTheConstructorTheTitleStringOrTheExecutable)
{
    struct Case {
        LPCSTR constructedWith;
        const char* titleString;
        const char* name;
    };
    // The name comes from the constructor first, then the title string, then the executable's name
    // when the title string is empty.
    for (const Case c : {Case{"Given", "Titled", "Given"}, Case{nullptr, "Titled", "Titled"},
                         Case{nullptr, "", "afx_tests"}}) {
        winapi::RegisterStringResource(AFX_IDS_APP_TITLE, c.titleString);
        CTestApp app(c.constructedWith);
        // InitInstance refuses, so the run ends at once; the name is checked after it.
        app.m_initInstance = [](CTestApp&) { return FALSE; };
        RunApp();
        EXPECT_STREQ(app.m_pszAppName, c.name);
    }
}

} // namespace
} // namespace afx_test
