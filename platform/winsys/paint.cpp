// Update regions, paint contexts and the GDI calls. A paint context keeps
// the pen position and the raster operation; the rasteriser says which
// pixels a primitive covers, and the screen inverts them.

#include "platform/winsys/window_system.h"

#include <algorithm>

namespace winsys {
namespace {

// Null when no screen is in use, so every GDI call below fails before UseScreen.
DeviceContext* FindPaintDC(HDC hdc)
{
    return System() ? System()->FindDC(hdc) : nullptr;
}

// Hands the spans a primitive added to the screen, for the window the
// context paints.
void Flush(DeviceContext& dc)
{
    // Spans go to the screen as soon as a primitive adds them and are then dropped, so a context
    // holds none across calls.
    if (!dc.spans.empty())
        System()->screen().InvertSpans(WindowId(dc.window), dc.spans);
    dc.spans.clear();
}

} // namespace

bool IsEmpty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// Disjoint rectangles give a result IsEmpty reports as empty.
RECT Intersect(const RECT& a, const RECT& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// An empty side is skipped rather than stretched to: Union({}, {5,5,10,10}) is {5,5,10,10}, not
// {0,0,10,10}, so a window's empty update {} never pulls the region to the origin.
RECT Union(const RECT& a, const RECT& b)
{
    if (IsEmpty(a))
        return b;
    if (IsEmpty(b))
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Reuses a context EndPaint freed before adding one; each has its own allocation, so the address
// handed out as an HDC stays valid as others are added.
DeviceContext* WindowSystem::NewDC(HWND window)
{
    for (const auto& dc : dcs_)
        if (dc->window == nullptr) {
            dc->window = window;
            return dc.get();
        }
    dcs_.push_back(std::make_unique<DeviceContext>());
    dcs_.back()->window = window;
    return dcs_.back().get();
}

// An HDC is the context's address; a freed context is not found, so a second EndPaint or a draw
// after it fails.
DeviceContext* WindowSystem::FindDC(HDC hdc)
{
    for (const auto& dc : dcs_)
        if (reinterpret_cast<HDC>(dc.get()) == hdc && dc->window != nullptr)
            return dc.get();
    return nullptr;
}

} // namespace winsys

using winsys::Lookup;
using winsys::System;
using winsys::Window;

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase)
{
    winsys::WindowSystem* ws = System();
    if (!ws)
        return FALSE;
    // A null window invalidates the whole client area of every window.
    if (!hWnd) {
        for (const auto& [handle, w] : ws->Windows())
            InvalidateRect(handle, nullptr, bErase);
        return TRUE;
    }
    Window* w = ws->Find(hWnd);
    if (!w)
        return FALSE;
    const RECT client{0, 0, w->Width(), w->Height()};
    // The rectangle is cut to the client area; one wholly outside adds nothing but still succeeds.
    const RECT r = lpRect ? winsys::Intersect(*lpRect, client) : client;
    if (winsys::IsEmpty(r))
        return TRUE;
    w->update = winsys::Union(w->update, r);
    w->erase = w->erase || bErase;
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    RECT& u = w->update;
    // Only no rectangle, or one covering the whole update rectangle, validates; a partial one
    // leaves the update as it was, since the region is kept as one rectangle.
    if (!lpRect || (lpRect->left <= u.left && lpRect->top <= u.top && lpRect->right >= u.right &&
                    lpRect->bottom >= u.bottom)) {
        u = {};
        w->erase = false;
    }
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL)
{
    const Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    const bool empty = winsys::IsEmpty(w->update);
    if (lpRect)
        *lpRect = empty ? RECT{} : w->update;
    return !empty;
}

BOOL WINAPI UpdateWindow(HWND hWnd)
{
    const Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    // WM_PAINT is sent directly, not queued, and only for a visible window with something to
    // update.
    if (w->NeedsPaint())
        winsys::Send(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    Window* w = Lookup(hWnd);
    if (!w || !lpPaint)
        return nullptr;
    *lpPaint = {};
    lpPaint->rcPaint = winsys::IsEmpty(w->update) ? RECT{} : w->update;
    const bool erase = w->erase;
    // The update is cleared before the procedure runs, so invalidations made while painting start
    // a fresh region.
    w->update = {};
    w->erase = false;

    winsys::DeviceContext* dc = System()->NewDC(hWnd);
    dc->rop = R2_COPYPEN;
    dc->position = {};
    const RECT& clip = lpPaint->rcPaint;
    dc->clip = {clip.left, clip.top, clip.right, clip.bottom};
    const HDC hdc = reinterpret_cast<HDC>(dc);
    lpPaint->hdc = hdc;
    // WM_ERASEBKGND is sent only when an erase is pending, with the new context; fErase stays set
    // when the procedure returned zero, so the painter knows the background still needs erasing.
    lpPaint->fErase = erase && !winsys::Send(hWnd, WM_ERASEBKGND, WPARAM(hdc), 0);
    return hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* lpPaint)
{
    winsys::DeviceContext* dc = lpPaint ? winsys::FindPaintDC(lpPaint->hdc) : nullptr;
    if (!dc)
        return FALSE;
    dc->window = nullptr;
    return TRUE;
}

int WINAPI SetROP2(HDC hdc, int rop2)
{
    winsys::DeviceContext* dc = winsys::FindPaintDC(hdc);
    // Accepts the 16 binary raster operations; 0, never one of them, signals failure.
    if (!dc || rop2 < 1 || rop2 > 16)
        return 0;
    const int old = dc->rop;
    dc->rop = rop2;
    return old;
}

BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    winsys::DeviceContext* dc = winsys::FindPaintDC(hdc);
    // Ellipses draw only under R2_NOT; any other operation fails.
    if (!dc || dc->rop != R2_NOT)
        return FALSE;
    raster::AppendEllipseSpans({left, top, right, bottom}, dc->clip, dc->spans);
    winsys::Flush(*dc);
    return TRUE;
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    winsys::DeviceContext* dc = winsys::FindPaintDC(hdc);
    if (!dc)
        return FALSE;
    if (lppt)
        *lppt = dc->position;
    dc->position = {x, y};
    return TRUE;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y)
{
    winsys::DeviceContext* dc = winsys::FindPaintDC(hdc);
    if (!dc)
        return FALSE;
    // Only inverting draws; any other operation just moves the pen.
    const bool drawn = dc->rop == R2_NOT;
    if (drawn) {
        raster::AppendLineSpans(dc->position.x, dc->position.y, x, y, dc->clip, dc->spans);
        winsys::Flush(*dc);
    }
    dc->position = {x, y};
    // FALSE when nothing was drawn, though the pen has still moved.
    return drawn;
}
