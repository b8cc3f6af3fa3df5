// The message queue, timers and dispatch.
//
// One thread, one message queue. GetMessageA hands out, in this order: posted
// messages and input in arrival order, the quit request, WM_PAINT for a
// visible window with an update region, then WM_TIMER for a due timer. Only
// then does it wait on the screen, with the next timer deadline as the
// time-out. A timer keeps its beat: it is due again one period after it was
// last due, not after it was handed out, so that ticks taken a little late
// do not add up; a program that falls a whole period behind gets one tick,
// not a backlog, and the beat starts afresh from it.

#include "platform/winapi/window_system.h"

#include <algorithm>

namespace winapi {
namespace {

constexpr UINT MINIMUM_TIMER_PERIOD = 10;

} // namespace

UINT_PTR WindowSystem::SetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC proc)
{
    if (window == nullptr)
        id = nextThreadTimer_++;
    period = std::max(period, MINIMUM_TIMER_PERIOD);
    const std::int64_t due = screen_->Now() + period;
    for (Timer& t : timers_)
        if (t.window == window && t.id == id) {
            t = {window, id, period, proc, due};
            return id ? id : 1;
        }
    timers_.push_back({window, id, period, proc, due});
    return id ? id : 1;
}

bool WindowSystem::KillTimer(HWND window, UINT_PTR id)
{
    return std::erase_if(timers_,
                         [&](const Timer& t) { return t.window == window && t.id == id; }) > 0;
}

bool WindowSystem::HasTimerProc(HWND window, UINT_PTR id, LPARAM proc) const
{
    return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) {
        return t.window == window && t.id == id && LPARAM(t.proc) == proc;
    });
}

void WindowSystem::KillTimers(HWND window)
{
    std::erase_if(timers_, [&](const Timer& t) { return t.window == window; });
}

int WindowSystem::GetMessage(MSG& msg)
{
    bool polled = false;
    for (;;) {
        if (!queue_.empty()) {
            msg = queue_.front();
            queue_.pop_front();
            // The cursor is set for each mouse message as it is taken.
            if (msg.message >= WM_MOUSEMOVE && msg.message <= WM_MBUTTONDBLCLK && Find(msg.hwnd))
                Send(msg.hwnd, WM_SETCURSOR, WPARAM(msg.hwnd), MAKELPARAM(HTCLIENT, msg.message));
            return 1;
        }
        if (quitPosted_) {
            quitPosted_ = false;
            msg = {nullptr, WM_QUIT, WPARAM(quitCode_), 0, Time(), {}};
            return 0;
        }
        // Input that has already reached the screen goes before paints and
        // timers, as it would have been queued the moment it happened.
        if (!polled && screen_->Wait(screen_->Now(), *this) && !input_.empty()) {
            DeliverInput();
            polled = true;
            continue;
        }
        polled = false;
        if (Window* w = WindowToPaint()) {
            msg = {w->handle, WM_PAINT, 0, 0, Time(), {}};
            return 1;
        }
        const std::int64_t now = screen_->Now();
        std::optional<std::int64_t> deadline;
        Timer* due = nullptr;
        for (Timer& t : timers_) {
            if (t.due <= now && (!due || t.due < due->due))
                due = &t;
            if (!deadline || t.due < *deadline)
                deadline = t.due;
        }
        if (due) {
            // On the timer's own beat, as Windows keeps it, so that wake-ups
            // a little late do not add up to lost ticks; ticks missed by a
            // whole period are not owed: one comes, and the beat starts
            // afresh from it.
            due->due += due->period;
            if (due->due <= now)
                due->due = now + due->period;
            msg = {due->window, WM_TIMER, due->id, LPARAM(due->proc), DWORD(now), {}};
            return 1;
        }
        if (!screen_->Wait(deadline, *this)) {
            msg = {};
            return -1;
        }
        DeliverInput();
        // Everything that had come was read just now.
        polled = true;
    }
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = Lookup(hwnd);
    if (!w)
        return 0;
    const LRESULT result = w->proc(hwnd, message, wParam, lParam);
    if (Observer())
        Observer()(hwnd, message);
    return result;
}

} // namespace winapi

using winapi::Lookup;
using winapi::System;

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    winapi::WindowSystem* ws = System();
    if (!ws || (hWnd && !ws->Find(hWnd)))
        return 0;
    return ws->SetTimer(hWnd, nIDEvent, uElapse, lpTimerFunc);
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    return System() && System()->KillTimer(hWnd, uIDEvent);
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return winapi::Send(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    winapi::WindowSystem* ws = System();
    if (!ws || (hWnd && !ws->Find(hWnd)))
        return FALSE;
    ws->Post({hWnd, Msg, wParam, lParam, ws->Time(), {}});
    return TRUE;
}

void WINAPI PostQuitMessage(int nExitCode)
{
    if (System())
        System()->PostQuit(nExitCode);
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    // Only the unfiltered form is provided.
    if (!System() || !lpMsg || hWnd || wMsgFilterMin || wMsgFilterMax)
        return -1;
    return System()->GetMessage(*lpMsg);
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg)
{
    if (!lpMsg)
        return 0;
    if (lpMsg->message == WM_TIMER && lpMsg->lParam && System() &&
        System()->HasTimerProc(lpMsg->hwnd, lpMsg->wParam, lpMsg->lParam)) {
        reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam,
                                                   lpMsg->time);
        return 0;
    }
    return winapi::Send(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    const winapi::Window* w = Lookup(hWnd);
    if (!w)
        return 0;
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the window, as everywhere.
        if (wParam == VK_F4 && (HIWORD(lParam) & KF_ALTDOWN))
            SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are the system's own.
        if ((wParam & ~WPARAM(0xF)) == SC_CLOSE)
            SendMessageA(hWnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hWnd, &ps);
        EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT && w->windowClass->cursor) {
            SetCursor(w->windowClass->cursor);
            return TRUE;
        }
        return FALSE;
    default:
        // Backgrounds are not erased: no brush can be made here.
        return 0;
    }
}
