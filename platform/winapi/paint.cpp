// Update regions, paint contexts and the GDI calls. A paint context keeps
// the pen position and the raster operation; the rasteriser says which
// pixels a primitive covers, and the screen inverts them.

#include "platform/winapi/window_system.h"

#include <algorithm>

namespace winapi {
namespace {

// Null when no window system exists or the handle names no context still in use.
DeviceContext* FindPaintDC(HDC hdc)
{
    return System() ? System()->FindDC(hdc) : nullptr;
}

// Hands the spans a primitive added to the screen, for the window the
// context paints.
void Flush(DeviceContext& dc)
{
    if (!dc.spans.empty())
        System()->screen().InvertSpans(WindowId(dc.window), dc.spans);
    // Each primitive's spans are inverted at once and dropped, so none carry into the next call.
    dc.spans.clear();
}

// A fresh context for the window, drawing within clip.
HDC OpenDC(HWND window, const Rect& clip)
{
    DeviceContext* dc = System()->NewDC(window);
    dc->rop = R2_COPYPEN;
    dc->position = {};
    dc->clip = clip;
    // The handle is the context's own address, which FindDC maps back.
    return reinterpret_cast<HDC>(dc);
}

} // namespace

DeviceContext* WindowSystem::NewDC(HWND window)
{
    // A released context, marked by a null window, is reused before a new one is made. Contexts
    // live behind unique_ptr, so a handle's address survives dcs_ growing.
    for (const auto& dc : dcs_)
        if (dc->window == nullptr) {
            dc->window = window;
            return dc.get();
        }
    dcs_.push_back(std::make_unique<DeviceContext>());
    dcs_.back()->window = window;
    return dcs_.back().get();
}

DeviceContext* WindowSystem::FindDC(HDC hdc)
{
    // A released context is not matched, so calls with its handle after EndPaint or ReleaseDC
    // fail.
    for (const auto& dc : dcs_)
        if (reinterpret_cast<HDC>(dc.get()) == hdc && dc->window != nullptr)
            return dc.get();
    return nullptr;
}

} // namespace winapi

using winapi::Lookup;
using winapi::System;
using winapi::Window;

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase)
{
    winapi::WindowSystem* ws = System();
    if (!ws)
        return FALSE;
    // A null window invalidates every window's whole client area.
    if (!hWnd) {
        for (const auto& [handle, w] : ws->Windows())
            InvalidateRect(handle, nullptr, bErase);
        return TRUE;
    }
    Window* w = ws->Find(hWnd);
    if (!w)
        return FALSE;
    const winapi::Rect client = w->Client();
    const winapi::Rect r = lpRect ? Intersect(winapi::ToRect(*lpRect), client) : client;
    if (IsEmpty(r))
        return TRUE;
    // The update region is one rectangle, so separate invalidations merge into a single rectangle
    // holding both. A pending erase stays until BeginPaint or ValidateRect takes it.
    w->update = Union(w->update, r);
    w->erase = w->erase || bErase;
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    winapi::Rect& u = w->update;
    // Only a rectangle covering the whole update rectangle validates. A partial one changes
    // nothing, since one rectangle cannot have a hole cut in it.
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
    const bool empty = IsEmpty(w->update);
    if (lpRect)
        *lpRect = empty ? RECT{} : winapi::ToRECT(w->update);
    return !empty;
}

BOOL WINAPI UpdateWindow(HWND hWnd)
{
    const Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    // Paints at once by a sent message, bypassing the queue, and only when the window needs it.
    if (w->NeedsPaint())
        winapi::Send(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    Window* w = Lookup(hWnd);
    if (!w || !lpPaint)
        return nullptr;
    *lpPaint = {};
    lpPaint->rcPaint = IsEmpty(w->update) ? RECT{} : winapi::ToRECT(w->update);
    const bool erase = w->erase;
    // The update is cleared before any message is sent, so an invalidation made while painting
    // asks for another WM_PAINT instead of being lost.
    w->update = {};
    w->erase = false;

    // Drawing is clipped to the paint rectangle; with nothing to update, it is empty and nothing
    // is drawn.
    const HDC hdc = winapi::OpenDC(hWnd, winapi::ToRect(lpPaint->rcPaint));
    lpPaint->hdc = hdc;
    // fErase stays set only when an erase was pending and WM_ERASEBKGND returned zero.
    lpPaint->fErase = erase && !winapi::Send(hWnd, WM_ERASEBKGND, WPARAM(hdc), 0);
    return hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* lpPaint)
{
    // The context comes from the paint structure; the window argument is not checked.
    winapi::DeviceContext* dc = lpPaint ? winapi::FindPaintDC(lpPaint->hdc) : nullptr;
    if (!dc)
        return FALSE;
    dc->window = nullptr;
    return TRUE;
}

HDC WINAPI GetDC(HWND hWnd)
{
    const Window* w = Lookup(hWnd);
    // Unlike BeginPaint, this clips to the whole client area and leaves the update region alone.
    return w ? winapi::OpenDC(hWnd, w->Client()) : nullptr;
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC)
{
    winapi::DeviceContext* dc = winapi::FindPaintDC(hDC);
    // A context is released only by the window it was got for.
    if (!dc || dc->window != hWnd)
        return 0;
    dc->window = nullptr;
    return 1;
}

int WINAPI SetROP2(HDC hdc, int rop2)
{
    winapi::DeviceContext* dc = winapi::FindPaintDC(hdc);
    // Outside 1 to 16, returns 0 and leaves the operation unchanged.
    if (!dc || rop2 < 1 || rop2 > 16)
        return 0;
    const int old = dc->rop;
    dc->rop = rop2;
    return old;
}

BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    winapi::DeviceContext* dc = winapi::FindPaintDC(hdc);
    // Under any operation but inverting, the ellipse is refused.
    if (!dc || dc->rop != R2_NOT)
        return FALSE;
    raster::AppendEllipseSpans({left, top, right, bottom}, dc->clip, dc->spans);
    winapi::Flush(*dc);
    return TRUE;
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    winapi::DeviceContext* dc = winapi::FindPaintDC(hdc);
    if (!dc)
        return FALSE;
    if (lppt)
        *lppt = dc->position;
    dc->position = {x, y};
    return TRUE;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y)
{
    winapi::DeviceContext* dc = winapi::FindPaintDC(hdc);
    if (!dc)
        return FALSE;
    // Only inverting draws; any other operation just moves the pen.
    const bool drawn = dc->rop == R2_NOT;
    if (drawn) {
        raster::AppendLineSpans(dc->position.x, dc->position.y, x, y, dc->clip, dc->spans);
        winapi::Flush(*dc);
    }
    dc->position = {x, y};
    // The result says whether anything was drawn, so it is FALSE even though the pen moved.
    return drawn;
}
