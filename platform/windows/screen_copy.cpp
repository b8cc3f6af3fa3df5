#include "platform/windows/screen_copy.h"

namespace windows {

namespace {

WindowsStartFromScreen* g_pInstalled = nullptr;

// A DC of the whole screen or of a whole window, from GetWindowDC to
// ReleaseDC.
class WindowDC {
public:
    explicit WindowDC(HWND hWnd) : m_hWnd(hWnd), m_hDC(::GetWindowDC(hWnd)) {}
    ~WindowDC() { ::ReleaseDC(m_hWnd, m_hDC); }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;

    HDC Get() const { return m_hDC; }

private:
    HWND m_hWnd;
    HDC m_hDC;
};

} // namespace

WindowsStartFromScreen::WindowsStartFromScreen()
    : m_hHook(::SetWindowsHookExA(WH_CALLWNDPROC, WatchWindowPositions, nullptr,
                                  ::GetCurrentThreadId())),
      m_hCopyDC(::CreateCompatibleDC(nullptr)),
      m_hOwnBitmap(::GetCurrentObject(m_hCopyDC, OBJ_BITMAP))
{
    g_pInstalled = this;
}

WindowsStartFromScreen::~WindowsStartFromScreen()
{
    ::UnhookWindowsHookEx(m_hHook);
    g_pInstalled = nullptr;
    DropCopy();
    ::DeleteDC(m_hCopyDC);
}

// Sees each message sent to the thread's windows before their procedure
// does: WM_WINDOWPOSCHANGING while the window does not cover its new place
// yet, WM_WINDOWPOSCHANGED once it does and before anything paints there.
LRESULT CALLBACK WindowsStartFromScreen::WatchWindowPositions(int nCode, WPARAM wParam,
                                                              LPARAM lParam)
{
    if (nCode == HC_ACTION && g_pInstalled != nullptr) {
        const CWPSTRUCT& message = *reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (message.message == WM_WINDOWPOSCHANGING)
            g_pInstalled->TakeCopy(message.hwnd,
                                   *reinterpret_cast<const WINDOWPOS*>(message.lParam));
        else if (message.message == WM_WINDOWPOSCHANGED)
            g_pInstalled->PutCopy(message.hwnd);
    }
    return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
}

void WindowsStartFromScreen::TakeCopy(HWND hWnd, const WINDOWPOS& pos)
{
    DropCopy();
    const LONG style = ::GetWindowLongA(hWnd, GWL_STYLE);
    const bool shown = style & WS_VISIBLE;
    if ((style & WS_CHILD) || (!shown && !(pos.flags & SWP_SHOWWINDOW)))
        return;
    RECT now{};
    ::GetWindowRect(hWnd, &now);
    const int x = pos.flags & SWP_NOMOVE ? now.left : pos.x;
    const int y = pos.flags & SWP_NOMOVE ? now.top : pos.y;
    const int width = pos.flags & SWP_NOSIZE ? now.right - now.left : pos.cx;
    const int height = pos.flags & SWP_NOSIZE ? now.bottom - now.top : pos.cy;
    // What it shows already, from its top-left.
    const SIZE own = shown ? SIZE{now.right - now.left, now.bottom - now.top} : SIZE{};
    if (width <= own.cx && height <= own.cy)
        return;

    const WindowDC screen(nullptr);
    m_hCopy = ::CreateCompatibleBitmap(screen.Get(), width, height);
    if (m_hCopy == nullptr)
        return;
    ::SelectObject(m_hCopyDC, m_hCopy);
    // Layered windows are part of what the screen shows.
    ::BitBlt(m_hCopyDC, 0, 0, width, height, screen.Get(), x, y, SRCCOPY | CAPTUREBLT);
    // Its own picture from itself: the screen may not show its latest yet.
    const WindowDC window(hWnd);
    ::BitBlt(m_hCopyDC, 0, 0, own.cx, own.cy, window.Get(), 0, 0, SRCCOPY);
    m_hCopyFor = hWnd;
    m_copySize = {width, height};
}

void WindowsStartFromScreen::PutCopy(HWND hWnd)
{
    if (hWnd != m_hCopyFor)
        return;
    const WindowDC window(hWnd);
    ::BitBlt(window.Get(), 0, 0, m_copySize.cx, m_copySize.cy, m_hCopyDC, 0, 0, SRCCOPY);
    DropCopy();
}

void WindowsStartFromScreen::DropCopy()
{
    m_hCopyFor = nullptr;
    if (m_hCopy == nullptr)
        return;
    ::SelectObject(m_hCopyDC, m_hOwnBitmap);
    ::DeleteObject(m_hCopy);
    m_hCopy = nullptr;
}

} // namespace windows
