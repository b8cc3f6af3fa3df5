// Window classes, windows, their z-order, showing and hiding, and the focus.

#include "platform/winapi/window_system.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace winapi {
namespace {

// Window positions and sizes are kept to this range, so that window plus
// client coordinates never overflow.
constexpr LONG COORDINATE_LIMIT = 1 << 24;

// Clamps in long long so an int sum cannot overflow first: 1LL << 30 gives 16777216.
LONG Limit(long long value)
{
    return LONG(std::clamp<long long>(value, -COORDINATE_LIMIT, COORDINATE_LIMIT));
}

// Invalidates, in every visible window but the one that moved or went, what
// lies under rect: what a window covered is exposed when it goes.
void Expose(const Rect& rect, HWND gone)
{
    // Each overlap is stored in that window's own coordinates, with erasing asked for: rect
    // (100,100)-(200,200) over a window at (150,50)-(400,300) adds (0,50)-(50,150).
    for (const auto& [handle, w] : System()->Windows()) {
        if (!w->visible || handle == gone)
            continue;
        Rect r = Intersect(rect, w->rect);
        if (IsEmpty(r))
            continue;
        r = {r.left - w->rect.left, r.top - w->rect.top, r.right - w->rect.left,
             r.bottom - w->rect.top};
        w->update = Union(w->update, r);
        w->erase = true;
    }
}

Rect Placement(int x, int y, int width, int height)
{
    const LONG left = Limit(x), top = Limit(y);
    // A negative size counts as zero, and each far edge is clamped after its near edge: X 16777000
    // with width 1000 gives left 16777000 and right 16777216.
    return {left, top, Limit(left + std::max(0LL, (long long)width)),
            Limit(top + std::max(0LL, (long long)height))};
}

} // namespace

const WindowClass* WindowSystem::FindClass(LPCSTR name) const
{
    // Names compare case-insensitively, and integer resource names match nothing.
    if (name == nullptr || IS_INTRESOURCE(name))
        return nullptr;
    for (const auto& c : classes_)
        if (strcasecmp(c->name.c_str(), name) == 0)
            return c.get();
    return nullptr;
}

ATOM WindowSystem::Register(const WNDCLASSA& wc)
{
    // Fails with 0 for a null or integer name, a null procedure, or a name already taken in any
    // case.
    if (wc.lpszClassName == nullptr || IS_INTRESOURCE(wc.lpszClassName) ||
        wc.lpfnWndProc == nullptr || FindClass(wc.lpszClassName) != nullptr)
        return 0;
    classes_.push_back(std::make_unique<WindowClass>(WindowClass{
        wc.lpszClassName, wc.style, wc.lpfnWndProc, wc.hCursor, wc.hbrBackground, wc.hIcon}));
    // The atom counts classes so far: the first class gets FIRST_CLASS_ATOM + 1.
    return ATOM(FIRST_CLASS_ATOM + classes_.size());
}

HWND WindowSystem::Create(const WindowClass& wc, LPCSTR title, DWORD style, DWORD exStyle,
                          const Rect& rect)
{
    // Handles step by 4 and are never reused. A handle is used up even when its screen window
    // cannot be made.
    const HWND handle = reinterpret_cast<HWND>(nextHandle_);
    nextHandle_ += 4;
    auto window = std::make_unique<Window>();
    window->handle = handle;
    window->windowClass = &wc;
    window->proc = wc.proc;
    window->title = title ? title : "";
    window->style = style;
    window->exStyle = exStyle;
    window->rect = rect;
    if (!screen_->CreateWindow(WindowId(handle), rect, title ? title : "",
                               (exStyle & WS_EX_TOPMOST) != 0))
        return nullptr;
    // A new window stays out of zOrder_ until it is shown.
    windows_[handle] = std::move(window);
    return handle;
}

void WindowSystem::Forget(HWND handle)
{
    std::erase(zOrder_, handle);
    windows_.erase(handle);
    screen_->DestroyWindow(WindowId(handle));
}

void WindowSystem::Raise(const Window& window)
{
    // The back of zOrder_ is the top. A window that is not topmost goes just below the first
    // topmost one: raising A in [A, B, T] with T topmost gives [B, A, T]. Every handle in zOrder_
    // must name a live window, which Forget keeps by erasing it there first.
    std::erase(zOrder_, window.handle);
    const bool topmost = (window.exStyle & WS_EX_TOPMOST) != 0;
    auto at = zOrder_.end();
    if (!topmost)
        at = std::find_if(zOrder_.begin(), zOrder_.end(),
                          [&](HWND h) { return (Find(h)->exStyle & WS_EX_TOPMOST) != 0; });
    zOrder_.insert(at, window.handle);
}

Window* WindowSystem::WindowAt(int x, int y)
{
    for (auto it = zOrder_.rbegin(); it != zOrder_.rend(); ++it) {
        Window* w = Find(*it);
        // Searches from the top. Right and bottom edges lie outside, so x 100 misses a window
        // whose right is 100.
        if (w && w->visible && x >= w->rect.left && x < w->rect.right && y >= w->rect.top &&
            y < w->rect.bottom)
            return w;
    }
    return nullptr;
}

Window* WindowSystem::WindowToPaint()
{
    // The uppermost window with something to paint goes first.
    for (auto it = zOrder_.rbegin(); it != zOrder_.rend(); ++it)
        if (Window* w = Find(*it); w && w->NeedsPaint())
            return w;
    return nullptr;
}

void SetFocusTo(HWND hwnd)
{
    WindowSystem& ws = *System();
    const HWND old = ws.focus;
    if (old == hwnd)
        return;
    // Focus changes before either message, so both procedures see the new focus through GetFocus;
    // the losing window hears first.
    ws.focus = hwnd;
    if (old)
        Send(old, WM_KILLFOCUS, WPARAM(hwnd), 0);
    if (hwnd)
        Send(hwnd, WM_SETFOCUS, WPARAM(old), 0);
}

void Hide(Window& w)
{
    WindowSystem& ws = *System();
    const HWND handle = w.handle;
    w.visible = false;
    // The pending update is dropped, so no paint waits for a hidden window.
    w.update = {};
    ws.Lower(handle);
    ws.screen().ShowWindow(WindowId(handle), false);
    // Windows underneath repaint the uncovered part. No other window is activated in its place.
    Expose(w.rect, handle);
    if (ws.active == handle)
        ws.active = nullptr;
    if (ws.focus == handle)
        SetFocusTo(nullptr);
}

} // namespace winapi

using winapi::Lookup;
using winapi::System;
using winapi::Window;

int WINAPI GetSystemMetrics(int nIndex)
{
    winapi::WindowSystem* ws = System();
    if (!ws)
        return 0;
    // Any other index, like a missing system, gives 0.
    switch (nIndex) {
    case SM_CXSCREEN:
        return ws->screen().Width();
    case SM_CYSCREEN:
        return ws->screen().Height();
    default:
        return 0;
    }
}

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName)
{
    winapi::WindowSystem* ws = System();
    if (!ws)
        return nullptr;
    // A named class that does not exist fails before any window is searched.
    const winapi::WindowClass* wc = lpClassName ? ws->FindClass(lpClassName) : nullptr;
    if (lpClassName && !wc)
        return nullptr;
    for (const auto& [handle, w] : ws->Windows())
        if ((!wc || w->windowClass == wc) && (!lpWindowName || w->title == lpWindowName))
            return handle;
    // Another program's window is matched by title alone. Finding none
    // claims the title on the screen in the same step, so that of two copies
    // looking at the same moment only one finds none.
    if (!lpClassName && lpWindowName && !ws->screen().ClaimTitle(lpWindowName))
        return winapi::FOREIGN_WINDOW;
    return nullptr;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass)
{
    winapi::WindowSystem* ws = System();
    return ws && lpWndClass ? ws->Register(*lpWndClass) : 0;
}

BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR lpClassName, WNDCLASSA* lpWndClass)
{
    winapi::WindowSystem* ws = System();
    const winapi::WindowClass* wc = ws ? ws->FindClass(lpClassName) : nullptr;
    // The returned name points into the stored class, and both extra-byte counts are 0.
    if (!wc || !lpWndClass)
        return FALSE;
    *lpWndClass = {wc->style,
                   wc->proc,
                   0,
                   0,
                   winapi::MODULE_INSTANCE,
                   wc->icon,
                   wc->cursor,
                   wc->background,
                   nullptr,
                   wc->name.c_str()};
    return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam)
{
    winapi::WindowSystem* ws = System();
    const winapi::WindowClass* wc = ws ? ws->FindClass(lpClassName) : nullptr;
    // Only top-level windows exist here.
    if (!wc || hWndParent != nullptr)
        return nullptr;
    // WM_NCCREATE and WM_CREATE see the clamped placement, not the raw arguments.
    const winapi::Rect rect = winapi::Placement(X, Y, nWidth, nHeight);
    const LONG left = rect.left, top = rect.top;
    const HWND hwnd = ws->Create(*wc, lpWindowName, dwStyle, dwExStyle, rect);
    if (!hwnd)
        return nullptr;

    CREATESTRUCTA cs{lpParam,
                     hInstance,
                     hMenu,
                     hWndParent,
                     int(rect.bottom - rect.top),
                     int(rect.right - rect.left),
                     int(top),
                     int(left),
                     LONG(dwStyle),
                     lpWindowName,
                     lpClassName,
                     dwExStyle};
    // A procedure may destroy the window while handling either message, hence the IsWindow checks;
    // destroying again then just returns FALSE.
    if (!winapi::Send(hwnd, WM_NCCREATE, 0, LPARAM(&cs)) || !IsWindow(hwnd)) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // Returning -1 from WM_CREATE refuses the window.
    if (winapi::Send(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1 || !IsWindow(hwnd)) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // Without WS_VISIBLE, the window stays hidden and out of the stack until ShowWindow.
    if (dwStyle & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hWnd)
{
    Window* w = Lookup(hWnd);
    if (!w || w->destroying)
        return FALSE;
    winapi::WindowSystem& ws = *System();
    // The flag turns away a second DestroyWindow from WM_DESTROY or WM_NCDESTROY and makes
    // ShowWindow refuse to show the window.
    w->destroying = true;
    if (w->visible)
        winapi::Hide(*w);
    winapi::Send(hWnd, WM_DESTROY, 0, 0);
    // Timers are killed after each message, since either handler may have set new ones.
    ws.KillTimers(hWnd);
    winapi::Send(hWnd, WM_NCDESTROY, 0, 0);
    ws.KillTimers(hWnd);
    // Cleared here without WM_KILLFOCUS; a visible window already lost both through Hide.
    if (ws.focus == hWnd)
        ws.focus = nullptr;
    if (ws.active == hWnd)
        ws.active = nullptr;
    ws.Forget(hWnd);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd)
{
    return Lookup(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    const Window* w = Lookup(hWnd);
    return w && w->visible;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    winapi::WindowSystem& ws = *System();
    // Returns the earlier visibility, not success. Any command but SW_HIDE shows.
    const BOOL wasVisible = w->visible;
    if (nCmdShow == SW_HIDE) {
        if (wasVisible)
            winapi::Hide(*w);
        return wasVisible;
    }
    if (w->destroying)
        return wasVisible;
    if (!wasVisible) {
        w->visible = true;
        ws.Raise(*w);
        ws.screen().ShowWindow(winapi::WindowId(hWnd), true);
        // Becoming visible invalidates the whole client area with erasing.
        w->update = w->Client();
        w->erase = true;
    }
    // Showing activates the window and gives it the focus.
    if (ws.active != hWnd) {
        ws.active = hWnd;
        winapi::SetFocusTo(hWnd);
    }
    return wasVisible;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    const winapi::Rect old = w->rect;
    // The screen window moves even when hidden; update regions change only for a visible window.
    w->rect = winapi::Placement(X, Y, nWidth, nHeight);
    System()->screen().MoveWindow(winapi::WindowId(hWnd), w->rect);
    if (!w->visible)
        return TRUE;
    if (bRepaint) {
        // Only the old area is exposed in other windows.
        winapi::Expose(old, hWnd);
        w->update = w->Client();
        w->erase = true;
    } else {
        // Without a repaint only what is left of the window stays invalid.
        w->update = Intersect(w->update, w->Client());
        if (IsEmpty(w->update))
            w->update = {};
    }
    return TRUE;
}

HWND WINAPI GetFocus()
{
    return System() ? System()->focus : nullptr;
}

HWND WINAPI GetActiveWindow()
{
    return System() ? System()->active : nullptr;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect)
{
    const Window* w = Lookup(hWnd);
    if (!w || !lpRect)
        return FALSE;
    *lpRect = winapi::ToRECT(w->Client());
    return TRUE;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName)
{
    // Only the arrow is known, matched by IDC_ARROW's pointer value with a null instance.
    return hInstance == nullptr && lpCursorName == IDC_ARROW ? winapi::ARROW_CURSOR : nullptr;
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor)
{
    winapi::WindowSystem* ws = System();
    if (!ws)
        return nullptr;
    const HCURSOR old = ws->cursor;
    ws->cursor = hCursor;
    // A null cursor hides the pointer on the screen, and any other shows it.
    ws->screen().SetCursorVisible(hCursor != nullptr);
    return old;
}
