/*
 * Test windows that record what reaches them. CLoggingWnd logs its base-table handlers and every
 * message that falls through to DefWindowProc; CTestWnd adds handlers that record creation, focus,
 * painting and destruction, and flags that make it refuse creation or send a nested message while
 * closing. CTestApp runs a replaceable InitInstance and counts ExitInstance calls. Create and
 * RunApp call CreateEx and AfxWinMain with fixed arguments, and the AfxTest fixture gives each
 * test a fresh 200 by 100 in-memory screen. Tests clear m_log and m_defaults between sends,
 * because both only grow.
 */
#pragma once

// The windows, application and fixture that the framework's tests share.

#include "platform/afx/afx.h"
#include "tests/support/memory_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace afx_test {

constexpr UINT WM_TEST_ANY_A = WM_USER + 1;
constexpr UINT WM_TEST_ANY_B = WM_USER + 2;
constexpr UINT WM_TEST_NESTED = WM_USER + 3;
// Neither test window's table has an entry for this one, so it reaches DefWindowProc.
constexpr UINT WM_TEST_UNHANDLED = WM_USER + 9;

// One message that reached default processing; the defaulted == compares all three fields, so
// EXPECT_EQ can match whole lists of them.
struct Call {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Call&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Call& call)
{
    // The message prints in hex and the parameters in decimal: Call{WM_CLOSE, 11, 22} prints as
    // 0x10(11, 22).
    return out << "0x" << std::hex << call.message << std::dec << "(" << call.wParam << ", "
               << call.lParam << ")";
}

template <class... Parts> std::string Joined(const Parts&... parts)
{
    std::ostringstream out;
    const char* separator = "";
    ((out << separator << parts, separator = " "), ...);
    return out.str();
}

// The base of the test windows: its own table, which the derived one chains
// to, and a record of what reached default processing.
class CLoggingWnd : public CWnd {
    DECLARE_DYNAMIC(CLoggingWnd)

public:
    std::vector<std::string> m_log;
    std::vector<Call> m_defaults;
    // Ticks left before the window closes itself; 0 means it never does.
    int m_nCloseAfterTicks = 0;

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        m_defaults.push_back({message, wParam, lParam});
        return CWnd::DefWindowProc(message, wParam, lParam);
    }

protected:
    void OnMouseMove(UINT, CPoint) { m_log.push_back("base OnMouseMove"); }
    void OnTimer(UINT_PTR nIDEvent)
    {
        m_log.push_back(Joined("base OnTimer", nIDEvent));
        // When the count is already 0 the && skips the decrement, so it stays 0. With 3, the third
        // tick reaches 0, kills the timer first so no tick reaches a closing window, then closes
        // synchronously.
        if (m_nCloseAfterTicks > 0 && --m_nCloseAfterTicks == 0) {
            ::KillTimer(m_hWnd, nIDEvent);
            ::SendMessageA(m_hWnd, WM_CLOSE, 0, 0);
        }
    }

    DECLARE_MESSAGE_MAP()
};

class CTestWnd : public CLoggingWnd {
    DECLARE_DYNAMIC(CTestWnd)

public:
    // What creation looked like from inside.
    std::vector<UINT> m_messages;
    // Set on the first message only: whether the handle was already bound to this object by then.
    bool m_bBoundAtFirstMessage = false;
    CREATESTRUCT m_createStruct{};
    HWND m_hWndAtCreate = nullptr;

    bool m_bRefuseCreation = false;
    // Returned from OnCreate: -1 makes creation fail, while any other value is passed straight
    // back to a direct sender of WM_CREATE.
    int m_nCreateResult = 0;
    bool m_bSendNestedOnClose = false;

    CWnd* m_pOldFocus = nullptr;
    RECT m_rcPaint{};
    bool m_bPaintHadDC = false;
    // The pen position that the second MoveTo in OnPaint reports as previous.
    CPoint m_ptBeforeMove;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override
    {
        return m_bRefuseCreation ? FALSE : CLoggingWnd::PreCreateWindow(cs);
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (m_messages.empty())
            m_bBoundAtFirstMessage = m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this;
        m_messages.push_back(message);
        return CLoggingWnd::WindowProc(message, wParam, lParam);
    }

    void PostNcDestroy() override
    {
        // Records whether the object still holds its handle at this point.
        m_log.push_back(m_hWnd == nullptr ? "PostNcDestroy unbound" : "PostNcDestroy bound");
    }

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct)
    {
        m_createStruct = *lpCreateStruct;
        m_hWndAtCreate = m_hWnd;
        return m_nCreateResult;
    }
    void OnSetFocus(CWnd* pOldWnd)
    {
        m_pOldFocus = pOldWnd;
        m_log.push_back("OnSetFocus");
    }
    void OnMouseMove(UINT nFlags, CPoint point)
    {
        m_log.push_back(Joined("OnMouseMove", nFlags, point.x, point.y));
    }
    void OnAnyInput() { m_log.push_back("OnAnyInput"); }
    void OnNested()
    {
        m_log.push_back("OnNested");
        // Default passes whichever message is current to DefWindowProc, where it is logged in
        // m_defaults.
        Default();
    }
    void OnClose()
    {
        m_log.push_back("OnClose");
        if (m_bSendNestedOnClose)
            ::SendMessageA(m_hWnd, WM_TEST_NESTED, 7, 8);
        Default();
    }
    void OnPaint()
    {
        m_log.push_back("OnPaint");
        CPaintDC dc(this);
        m_bPaintHadDC = dc.m_hDC != nullptr;
        m_rcPaint = dc.m_ps.rcPaint;
        dc.SetROP2(R2_NOT);
        dc.Ellipse(0, 0, 20, 20);
        dc.MoveTo(30, 5);
        // MoveTo returns the previous position, here (30, 5) from the line before.
        m_ptBeforeMove = dc.MoveTo(30, 15);
    }
    void OnNcDestroy()
    {
        m_log.push_back("OnNcDestroy");
        // The base handler does the framework's own WM_NCDESTROY work.
        CLoggingWnd::OnNcDestroy();
    }

    DECLARE_MESSAGE_MAP()
};

// Deletes itself while its window is being destroyed, between WM_DESTROY
// and WM_NCDESTROY, and notes what the handle map then holds for the window.
class CSelfDeletingWnd : public CWnd {
public:
    explicit CSelfDeletingWnd(CWnd*& pBoundAfterDelete) : m_pBoundAfterDelete(pBoundAfterDelete) {}

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_DESTROY) {
            // The handle and the reference are copied to locals because members cannot be read
            // once the object is deleted.
            const HWND hWnd = m_hWnd;
            CWnd*& pBoundAfterDelete = m_pBoundAfterDelete;
            delete this;
            // Whatever the handle map still holds for the window after deletion is reported back.
            pBoundAfterDelete = FromHandlePermanent(hWnd);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    CWnd*& m_pBoundAfterDelete;
};

class CTestApp : public CWinApp {
public:
    explicit CTestApp(LPCSTR lpszAppName = nullptr) : CWinApp(lpszAppName) {}

    // By default InitInstance accepts, and the loop runs.
    std::function<BOOL(CTestApp&)> m_initInstance = [](CTestApp&) { return TRUE; };
    int m_nExitInstanceCalls = 0;

    BOOL InitInstance() override { return m_initInstance(*this); }
    int ExitInstance() override
    {
        ++m_nExitInstanceCalls;
        return CWinApp::ExitInstance();
    }

    DECLARE_MESSAGE_MAP()
};

// The creation arguments derived from this are x 10, y 20, width 110 - 10 = 100 and height 70 - 20
// = 50.
inline const RECT WINDOW_RECT{10, 20, 110, 70};

inline BOOL Create(CWnd& wnd, LPCSTR title = "test")
{
    // No class name, so PreCreateWindow picks one; no parent and identifier 0.
    return wnd.CreateEx(0, nullptr, title, WS_POPUP, WINDOW_RECT, nullptr, 0);
}

inline int RunApp()
{
    return AfxWinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOW);
}

class AfxTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The title string is emptied before and after every test, so a title one test registers
        // never reaches the next.
        m_display = &test::UseMemoryScreen(200, 100);
        winapi::RegisterStringResource(AFX_IDS_APP_TITLE, "");
    }
    void TearDown() override { winapi::RegisterStringResource(AFX_IDS_APP_TITLE, ""); }

    screen::MemoryScreen* m_display = nullptr;
};

} // namespace afx_test
