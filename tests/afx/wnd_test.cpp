// The application framework over the in-memory screen: run-time classes,
// message tables, window creation and destruction, Default, paint contexts
// and window classes.
#include "saver/main_frame.h"
#include "tests/afx/test_windows.h"
#include "tests/support/figure_pictures.h"

#include <set>

namespace afx_test {
namespace {

TEST(AfxRuntimeClass, NamesTheClassAndKnowsItsBases)
{
    // The objects are only constructed; no window is created for them.
    const CMainFrame frame;
    const CTestWnd wnd;
    const CWinApp app;

    struct NameCase {
        const CObject* object;
        const char* name;
    };
    for (const NameCase c :
         {NameCase{&frame, "CMainFrame"}, NameCase{&wnd, "CTestWnd"}, NameCase{&app, "CWinApp"}})
        EXPECT_STREQ(c.object->GetRuntimeClass()->m_lpszClassName, c.name);
    EXPECT_EQ(RUNTIME_CLASS(CMainFrame)->m_pBaseClass, RUNTIME_CLASS(CWnd));
    // The chain of base classes ends at CObject, whose base is null.
    EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);

    struct KindCase {
        const CObject* object;
        const CRuntimeClass* kind;
        BOOL expected;
    };
    // IsKindOf walks the base chain: CTestWnd is each of its bases up to CObject but not the
    // sibling CMainFrame, and CWinApp derives from CWinThread.
    for (const KindCase c : {
             KindCase{&wnd, RUNTIME_CLASS(CTestWnd), TRUE},
             KindCase{&wnd, RUNTIME_CLASS(CLoggingWnd), TRUE},
             KindCase{&wnd, RUNTIME_CLASS(CWnd), TRUE},
             KindCase{&wnd, RUNTIME_CLASS(CCmdTarget), TRUE},
             KindCase{&wnd, RUNTIME_CLASS(CObject), TRUE},
             KindCase{&wnd, RUNTIME_CLASS(CMainFrame), FALSE},
             KindCase{&wnd, RUNTIME_CLASS(CWinApp), FALSE},
             KindCase{&frame, RUNTIME_CLASS(CLoggingWnd), FALSE},
             KindCase{&app, RUNTIME_CLASS(CWinThread), TRUE},
             KindCase{&app, RUNTIME_CLASS(CWnd), FALSE},
         })
        EXPECT_EQ(c.object->IsKindOf(c.kind), c.expected)
            << c.object->GetRuntimeClass()->m_lpszClassName << " of " << c.kind->m_lpszClassName;
}

TEST_F(AfxTest, MessagesGoToTheFirstEntryInTableOrderThenToTheBaseTableThenToDefault)
{
    CTestWnd wnd;
    ASSERT_TRUE(Create(wnd));

    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::vector<std::string> log;
    };
    // MK_LBUTTON is 1 and MK_SHIFT | MK_LBUTTON is 5; the coordinates come back signed, so -5
    // stays -5.
    const Case cases[] = {
        {"derived entry over the base's, signed coordinates",
         WM_MOUSEMOVE,
         MK_LBUTTON,
         MAKELPARAM(-5, 300),
         {"OnMouseMove 1 -5 300"}},
        {"flags and point",
         WM_MOUSEMOVE,
         MK_SHIFT | MK_LBUTTON,
         MAKELPARAM(40, -1),
         {"OnMouseMove 5 40 -1"}},
        {"base table", WM_TIMER, 7, 0, {"base OnTimer 7"}},
        {"first of two entries", WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(1, 2), {"OnAnyInput"}},
        {"one member, first message", WM_TEST_ANY_A, 0, 0, {"OnAnyInput"}},
        {"one member, second message", WM_TEST_ANY_B, 0, 0, {"OnAnyInput"}},
    };
    for (const Case& c : cases) {
        wnd.m_log.clear();
        wnd.m_defaults.clear();
        // Every handled message returns 0 and none of them falls through to DefWindowProc.
        EXPECT_EQ(::SendMessageA(wnd.m_hWnd, c.message, c.wParam, c.lParam), 0) << c.what;
        EXPECT_EQ(wnd.m_log, c.log) << c.what;
        EXPECT_TRUE(wnd.m_defaults.empty()) << c.what;
    }

    wnd.m_log.clear();
    wnd.m_defaults.clear();
    ::SendMessageA(wnd.m_hWnd, WM_TEST_UNHANDLED, 5, 6);
    EXPECT_TRUE(wnd.m_log.empty());
    // A message with no entry in either table reaches DefWindowProc with its parameters unchanged.
    EXPECT_EQ(wnd.m_defaults, (std::vector<Call>{{WM_TEST_UNHANDLED, 5, 6}}));
}

TEST_F(AfxTest, CreateExBindsTheObjectBeforeTheFirstMessageAndPassesItsArguments)
{
    CTestWnd wnd;
    int param = 0;
    ASSERT_TRUE(
        wnd.CreateEx(WS_EX_TOPMOST, nullptr, "title", WS_POPUP, WINDOW_RECT, nullptr, 0, &param));

    ASSERT_NE(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
    EXPECT_EQ(CWnd::FromHandle(wnd.m_hWnd), &wnd);
    ASSERT_GE(wnd.m_messages.size(), 2u);
    EXPECT_EQ(wnd.m_messages[0], WM_NCCREATE);
    EXPECT_EQ(wnd.m_messages[1], WM_CREATE);
    // The object is found through the handle even while WM_NCCREATE, the first message, is being
    // handled.
    EXPECT_TRUE(wnd.m_bBoundAtFirstMessage);
    EXPECT_EQ(wnd.m_hWndAtCreate, wnd.m_hWnd);

    const CREATESTRUCT& cs = wnd.m_createStruct;
    EXPECT_EQ(cs.x, 10);
    EXPECT_EQ(cs.y, 20);
    // The rectangle becomes position and size: 110 - 10 = 100 wide and 70 - 20 = 50 high.
    EXPECT_EQ(cs.cx, 100);
    EXPECT_EQ(cs.cy, 50);
    EXPECT_EQ(cs.lpCreateParams, &param);
    EXPECT_EQ(cs.hMenu, nullptr);
    EXPECT_EQ(static_cast<DWORD>(cs.style), static_cast<DWORD>(WS_POPUP));
    EXPECT_EQ(cs.dwExStyle, static_cast<DWORD>(WS_EX_TOPMOST));
    EXPECT_STREQ(cs.lpszName, "title");
    // No class given: the base's PreCreateWindow picks the framework's default.
    EXPECT_STREQ(cs.lpszClass, AfxRegisterWndClass(0));
    // The window can be found under the class name and title it was created with.
    EXPECT_EQ(FindWindowA(AfxRegisterWndClass(0), "title"), wnd.m_hWnd);

    // The menu slot carries the identifier.
    CTestWnd child;
    ASSERT_TRUE(child.CreateEx(0, nullptr, "child", WS_POPUP, WINDOW_RECT, nullptr, 42));
    // The identifier 42 is carried in the CREATESTRUCT as the window's menu handle.
    EXPECT_EQ(child.m_createStruct.hMenu, reinterpret_cast<HMENU>(UINT_PTR{42}));
}

TEST_F(AfxTest, CreateReturnsWhatTheCreateHandlerReturns)
{
    CTestWnd refused;
    refused.m_nCreateResult = -1;
    // OnCreate returning -1 makes CreateEx fail: the window it had during WM_CREATE is destroyed
    // and the object unbound, with no OnClose logged.
    EXPECT_FALSE(Create(refused));
    EXPECT_EQ(refused.m_hWnd, nullptr);
    ASSERT_NE(refused.m_hWndAtCreate, nullptr);
    EXPECT_FALSE(IsWindow(refused.m_hWndAtCreate));
    EXPECT_EQ(CWnd::FromHandlePermanent(refused.m_hWndAtCreate), nullptr);
    EXPECT_EQ(refused.m_log, (std::vector<std::string>{"OnNcDestroy", "PostNcDestroy unbound"}));

    CTestWnd wnd;
    ASSERT_TRUE(Create(wnd));
    CREATESTRUCT cs{};
    wnd.m_nCreateResult = 5;
    // A direct WM_CREATE returns the handler's value, 5, unchanged.
    EXPECT_EQ(::SendMessageA(wnd.m_hWnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)), 5);
}

TEST_F(AfxTest, RefusedPreCreateWindowCreatesNothing)
{
    CTestWnd wnd;
    wnd.m_bRefuseCreation = true;
    EXPECT_FALSE(Create(wnd));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    // Refused before any window exists: the object got no message at all.
    EXPECT_TRUE(wnd.m_messages.empty());
    EXPECT_EQ(FindWindowA(nullptr, "test"), nullptr);
}

TEST_F(AfxTest, WindowTheScreenRefusesLeavesTheObjectUnboundAndNothingPending)
{
    // The display refuses the next window the object tries to create.
    m_display->RefuseWindows();
    CTestWnd wnd;
    EXPECT_FALSE(Create(wnd));
    EXPECT_EQ(wnd.m_hWnd, nullptr);

    // The next window, made without an object, must not be taken for it.
    test::UseMemoryScreen(200, 100);
    const HWND hWnd = CreateWindowExA(0, AfxRegisterWndClass(0), "bare", WS_POPUP, 0, 0, 10, 10,
                                      nullptr, nullptr, AfxGetInstanceHandle(), nullptr);
    ASSERT_NE(hWnd, nullptr);
    // The failed creation left nothing pending that could bind this new window to the object.
    EXPECT_EQ(CWnd::FromHandle(hWnd), nullptr);
    EXPECT_TRUE(wnd.m_messages.empty());
}

TEST_F(AfxTest, WindowWithoutAnObjectGetsDefaultProcessing)
{
    const HWND hWnd = CreateWindowExA(0, AfxRegisterWndClass(0), "bare", WS_POPUP, 0, 0, 10, 10,
                                      nullptr, nullptr, AfxGetInstanceHandle(), nullptr);
    ASSERT_NE(hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandle(hWnd), nullptr);
    SendMessageA(hWnd, WM_CLOSE, 0, 0);
    // With no object behind it, WM_CLOSE takes the default path, which destroys the window.
    EXPECT_FALSE(IsWindow(hWnd));
}

TEST_F(AfxTest, SetFocusHandlerIsGivenTheObjectThatLostTheFocus)
{
    CTestWnd first;
    CTestWnd second;
    ASSERT_TRUE(Create(first, "first"));
    ASSERT_TRUE(Create(second, "second"));
    const HWND bare = CreateWindowExA(0, AfxRegisterWndClass(0), "bare", WS_POPUP, 0, 0, 10, 10,
                                      nullptr, nullptr, AfxGetInstanceHandle(), nullptr);

    first.ShowWindow(SW_SHOW);
    second.ShowWindow(SW_SHOW);
    // Showing the second window moved the focus to it from the first, which is passed in as the
    // old focus.
    EXPECT_EQ(second.m_pOldFocus, &first);

    ShowWindow(bare, SW_SHOW);
    first.m_log.clear();
    first.ShowWindow(SW_SHOW);
    EXPECT_EQ(first.m_log, std::vector<std::string>{"OnSetFocus"});
    // The bare window had the focus and has no object, so the handler is given null.
    EXPECT_EQ(first.m_pOldFocus, nullptr);
}

TEST_F(AfxTest, DefaultInsideANestedSendUsesTheOuterMessageAfterItReturns)
{
    CTestWnd wnd;
    ASSERT_TRUE(Create(wnd));
    wnd.m_bSendNestedOnClose = true;
    wnd.m_defaults.clear();
    const HWND hWnd = wnd.m_hWnd;

    ::SendMessageA(wnd.m_hWnd, WM_CLOSE, 11, 22);

    ASSERT_GE(wnd.m_defaults.size(), 2u);
    EXPECT_EQ(wnd.m_defaults[0], (Call{WM_TEST_NESTED, 7, 8}));
    // The nested message's default processing is recorded first, because it completes inside
    // OnClose, and then the outer WM_CLOSE with its own 11 and 22.
    EXPECT_EQ(wnd.m_defaults[1], (Call{WM_CLOSE, 11, 22}));
    // The outer message's default processing was the close's.
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
}

TEST_F(AfxTest, DestroyingTheWindowUnbindsTheObjectBeforePostNcDestroy)
{
    CTestWnd wnd;
    ASSERT_TRUE(Create(wnd));
    const HWND hWnd = wnd.m_hWnd;
    wnd.m_log.clear();

    EXPECT_TRUE(wnd.DestroyWindow());
    // OnNcDestroy runs and the object is already unbound by the time PostNcDestroy runs; no
    // OnClose, since DestroyWindow sends no WM_CLOSE.
    EXPECT_EQ(wnd.m_log, (std::vector<std::string>{"OnNcDestroy", "PostNcDestroy unbound"}));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
    EXPECT_FALSE(IsWindow(hWnd));
}

TEST_F(AfxTest, WindowGoesWithItsObject)
{
    HWND hWnd = nullptr;
    {
        CTestWnd wnd;
        ASSERT_TRUE(Create(wnd));
        hWnd = wnd.m_hWnd;
    }
    // The object's destructor destroyed the window and removed its binding.
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
}

TEST_F(AfxTest, ObjectDeletedWhileItsWindowIsDestroyedLeavesNoBindingBehind)
{
    CWnd* pBoundAfterDelete = nullptr;
    auto* wnd = new CSelfDeletingWnd(pBoundAfterDelete);
    ASSERT_TRUE(Create(*wnd));
    const HWND hWnd = wnd->m_hWnd;
    // Seeded with the object so that the null expected below shows a real write from the handler.
    pBoundAfterDelete = wnd;

    EXPECT_TRUE(DestroyWindow(hWnd));

    // Deleting the object during WM_DESTROY removed its binding at once, before WM_NCDESTROY.
    EXPECT_EQ(pBoundAfterDelete, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
    EXPECT_FALSE(IsWindow(hWnd));
}

TEST_F(AfxTest, PaintDCDrawsWithinOnePaintAndLeavesTheWindowValid)
{
    CTestWnd wnd;
    ASSERT_TRUE(Create(wnd));
    wnd.ShowWindow(SW_SHOW);
    wnd.m_log.clear();

    // UpdateWindow paints the window once.
    wnd.UpdateWindow();

    EXPECT_EQ(wnd.m_log, std::vector<std::string>{"OnPaint"});
    EXPECT_TRUE(wnd.m_bPaintHadDC);
    EXPECT_EQ(wnd.m_rcPaint.left, 0);
    EXPECT_EQ(wnd.m_rcPaint.top, 0);
    EXPECT_EQ(wnd.m_rcPaint.right, 100);
    // The paint rectangle is the whole client area, 100 by 50.
    EXPECT_EQ(wnd.m_rcPaint.bottom, 50);
    EXPECT_EQ(wnd.m_ptBeforeMove.x, 30);
    EXPECT_EQ(wnd.m_ptBeforeMove.y, 5);
    RECT update{};
    // The paint context validated the window, so no update region is left.
    EXPECT_FALSE(GetUpdateRect(wnd.m_hWnd, &update, FALSE));

    // The disc's middle, at (10, 10) in the window, is inverted; the screen
    // beyond the window is not.
    const raster::Picture& screen = m_display->Screen();
    const raster::Picture& desktop = m_display->Desktop();
    // Window origin (10, 20) plus the disc's middle (10, 10) gives screen point (20, 30).
    EXPECT_NE(screen.At(20, 30), desktop.At(20, 30));
    // (150, 90) lies outside the window, which spans 10 to 110 across and 20 to 70 down.
    EXPECT_EQ(screen.At(150, 90), desktop.At(150, 90));

    // Nothing more to paint.
    wnd.m_log.clear();
    wnd.UpdateWindow();
    EXPECT_TRUE(wnd.m_log.empty());
}

TEST_F(AfxTest, PaintDCWithoutADeviceContextDrawsNothing)
{
    CTestWnd unbound;
    CPaintDC dc(&unbound);
    // An object without a window gets a paint context with no DC.
    EXPECT_EQ(dc.m_hDC, nullptr);
    EXPECT_EQ(dc.SetROP2(R2_NOT), 0);
    EXPECT_FALSE(dc.Ellipse(0, 0, 20, 20));
    const CPoint before = dc.MoveTo(5, 5);
    EXPECT_EQ(before.x, 0);
    EXPECT_EQ(before.y, 0);
    EXPECT_FALSE(dc.LineTo(50, 50));
    // Each drawing call returns 0 or FALSE, MoveTo reports (0, 0), and the screen is left as the
    // desktop.
    EXPECT_TRUE(m_display->Screen() == m_display->Desktop());
}

// The saver's own window, made and shown as any window of the framework's,
// without the application around it.
TEST_F(AfxTest, TheSaversWindowHasNeitherCursorNorBackgroundAndPaintsOneFigure)
{
    CMainFrame frame;
    ASSERT_TRUE(frame.CreateEx(WS_EX_TOPMOST, nullptr, "saver", WS_POPUP, RECT{0, 0, 200, 100},
                               nullptr, 0));
    // The same attributes give back the class name that CMainFrame's PreCreateWindow registered.
    const LPCSTR bare = AfxRegisterWndClass(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(FindWindowA(bare, "saver"), frame.m_hWnd);
    WNDCLASSA wndClass{};
    ASSERT_TRUE(GetClassInfoA(AfxGetInstanceHandle(), bare, &wndClass));
    EXPECT_EQ(wndClass.hCursor, nullptr);
    EXPECT_EQ(wndClass.hbrBackground, nullptr);

    frame.ShowWindow(SW_SHOW);
    frame.UpdateWindow();
    // The screen is the desktop with exactly one figure over it, as the figure helper draws one
    // for a 200 by 100 screen.
    EXPECT_TRUE(m_display->Screen() ==
                test::WithFigures(m_display->Desktop(), {test::After(0, 200, 100)}));
    // Showing the window gave it the focus, and its focus handler cleared the cursor.
    EXPECT_FALSE(m_display->CursorVisible());

    // A key closes it at once.
    const HWND hWnd = frame.m_hWnd;
    ::SendMessageA(hWnd, WM_KEYDOWN, 'Q', 0);
    // OnCloseOnInput sends WM_CLOSE synchronously, so the window is gone before SendMessageA
    // returns.
    EXPECT_FALSE(IsWindow(hWnd));
    // With the window gone, the screen shows the desktop alone again.
    EXPECT_TRUE(m_display->Screen() == m_display->Desktop());
}

TEST_F(AfxTest, RegisterWndClassNamesEachAttributeSetOnce)
{
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    // Made-up handles that are only stored in the class and compared, never drawn with.
    const auto brush = reinterpret_cast<HBRUSH>(UINT_PTR{0x51});
    const auto icon = reinterpret_cast<HICON>(UINT_PTR{0x61});
    struct Attributes {
        UINT style;
        HCURSOR cursor;
        HBRUSH background;
        HICON icon;
    };
    const Attributes cases[] = {
        {0, nullptr, nullptr, nullptr}, {CS_DBLCLKS, nullptr, nullptr, nullptr},
        {0, arrow, nullptr, nullptr},   {0, nullptr, brush, nullptr},
        {0, nullptr, nullptr, icon},    {CS_DBLCLKS, arrow, brush, icon},
    };

    std::set<std::string> names;
    for (const Attributes& c : cases) {
        const LPCSTR name = AfxRegisterWndClass(c.style, c.cursor, c.background, c.icon);
        ASSERT_NE(name, nullptr);
        // Asking again for the same attributes returns the same pointer, not only the same text.
        EXPECT_EQ(AfxRegisterWndClass(c.style, c.cursor, c.background, c.icon), name);
        names.insert(name);

        WNDCLASSA wndClass{};
        ASSERT_TRUE(GetClassInfoA(AfxGetInstanceHandle(), name, &wndClass)) << name;
        EXPECT_EQ(wndClass.style, c.style) << name;
        EXPECT_EQ(wndClass.hCursor, c.cursor) << name;
        EXPECT_EQ(wndClass.hbrBackground, c.background) << name;
        EXPECT_EQ(wndClass.hIcon, c.icon) << name;
        // Every class registered this way has AfxWndProc as its window procedure.
        EXPECT_EQ(wndClass.lpfnWndProc, &AfxWndProc) << name;
    }
    // The six attribute sets gave six different names.
    EXPECT_EQ(names.size(), std::size(cases));
}

TEST_F(AfxTest, RegisterWndClassRegistersAgainInAFreshWindowSystem)
{
    const LPCSTR name = AfxRegisterWndClass(0);
    test::UseMemoryScreen(200, 100);
    WNDCLASSA wndClass{};
    // The fresh window system does not have the class registered earlier.
    ASSERT_FALSE(GetClassInfoA(AfxGetInstanceHandle(), name, &wndClass));

    // Asking again returns the same name pointer, and the class is registered anew under it.
    EXPECT_EQ(AfxRegisterWndClass(0), name);
    EXPECT_TRUE(GetClassInfoA(AfxGetInstanceHandle(), name, &wndClass));
}

} // namespace
} // namespace afx_test
