#pragma once

// The state of our window system, shared by the files that implement the
// USER and GDI calls of winapi.h over a ScreenBackend, one concern each:
// windows.cpp (classes, windows, z-order, focus), queue.cpp (the message
// queue, timers, dispatch), input.cpp (input into messages), paint.cpp
// (update regions, DCs and GDI), module.cpp (the host's controls, module and
// resources).

#include "platform/raster/geometry.h"
#include "platform/screen/screen_backend.h"
#include "platform/winapi/host.h"
#include "platform/winapi/winapi.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace winapi {

using screen::InputEvent;
using screen::Rect;
using screen::ScreenBackend;
using screen::WindowId;

inline constexpr std::int64_t DOUBLE_CLICK_TIME = 500;

// Classes are numbered as Windows numbers them: from the first atom of the
// string atoms.
inline constexpr ATOM FIRST_CLASS_ATOM = 0xC000;
// The handle FindWindowA gives for another program's window: one that no
// call of ours accepts, since no window of ours ever has it.
inline const HWND FOREIGN_WINDOW = reinterpret_cast<HWND>(std::uintptr_t(0x7FFF0000));

inline const HCURSOR ARROW_CURSOR = reinterpret_cast<HCURSOR>(static_cast<UINT_PTR>(32512));
inline const HINSTANCE MODULE_INSTANCE =
    reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0x400000));

struct WindowClass {
    std::string name;
    UINT style;
    WNDPROC proc;
    HCURSOR cursor;
    HBRUSH background;
    HICON icon;
};

struct Window {
    HWND handle;
    const WindowClass* windowClass;
    WNDPROC proc;
    std::string title;
    DWORD style;
    DWORD exStyle;
    Rect rect; // screen coordinates
    bool visible = false;
    bool destroying = false;
    // The update region is kept as its bounding rectangle.
    Rect update{};
    bool erase = false;

    LONG Width() const { return rect.Width(); }
    LONG Height() const { return rect.Height(); }
    Rect Client() const { return {0, 0, rect.Width(), rect.Height()}; }
    bool NeedsPaint() const { return visible && !IsEmpty(update); }
};

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    std::int64_t due;
};

// A paint context: it keeps the pen position and the raster operation, asks
// the rasteriser which pixels a primitive covers and hands them to the
// screen. Only inverting draws.
struct DeviceContext {
    HWND window = nullptr; // null while the context is free
    int rop = R2_COPYPEN;
    POINT position{};
    raster::Rect clip{};
    raster::SpanList spans;
};

// The API's rectangle, and ours: the same four numbers.
inline Rect ToRect(const RECT& r)
{
    return {r.left, r.top, r.right, r.bottom};
}
inline RECT ToRECT(const Rect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

class WindowSystem final : public screen::InputSink {
public:
    explicit WindowSystem(std::unique_ptr<ScreenBackend> screen) : screen_(std::move(screen)) {}

    ScreenBackend& screen() { return *screen_; }

    // Windows and classes (windows.cpp).
    Window* Find(HWND handle)
    {
        const auto it = windows_.find(handle);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    const WindowClass* FindClass(LPCSTR name) const;
    ATOM Register(const WNDCLASSA& wc);
    HWND Create(const WindowClass& wc, LPCSTR title, DWORD style, DWORD exStyle, const Rect& rect);
    void Forget(HWND handle);
    const std::map<HWND, std::unique_ptr<Window>>& Windows() const { return windows_; }
    // Puts a window on top of the others of its band: topmost windows stay
    // above the rest.
    void Raise(const Window& window);
    void Lower(HWND handle) { std::erase(zOrder_, handle); }
    // The topmost visible window under a screen point.
    Window* WindowAt(int x, int y);
    Window* WindowToPaint();

    // Timers and the queue (queue.cpp).
    UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC proc);
    bool KillTimer(HWND window, UINT_PTR id);
    // Only the timers set here have procedures: a WM_TIMER posted by anyone
    // else must not make DispatchMessageA call an arbitrary address.
    bool HasTimerProc(HWND window, UINT_PTR id, LPARAM proc) const;
    void KillTimers(HWND window);
    void Post(const MSG& msg) { queue_.push_back(msg); }
    void PostQuit(int code)
    {
        quitPosted_ = true;
        quitCode_ = code;
    }
    int GetMessage(MSG& msg);
    DWORD Time() { return DWORD(screen_->Now()); }

    // Input (input.cpp).
    void Input(const InputEvent& event) override { input_.push_back(event); }

    // Paint contexts (paint.cpp).
    DeviceContext* NewDC(HWND window);
    DeviceContext* FindDC(HDC hdc);

    // Focus and activation.
    HWND focus = nullptr;
    HWND active = nullptr;
    HCURSOR cursor = ARROW_CURSOR;

private:
    void DeliverInput();
    void DeliverKey(const InputEvent& event);
    void DeliverMouse(const InputEvent& event);

    std::unique_ptr<ScreenBackend> screen_;
    std::vector<std::unique_ptr<WindowClass>> classes_;
    std::map<HWND, std::unique_ptr<Window>> windows_;
    std::vector<HWND> zOrder_; // bottom to top
    std::uintptr_t nextHandle_ = 0x10020;
    std::vector<Timer> timers_;
    UINT_PTR nextThreadTimer_ = 0x7FF0;
    std::deque<MSG> queue_;
    std::vector<InputEvent> input_;
    bool quitPosted_ = false;
    int quitCode_ = 0;
    std::vector<std::unique_ptr<DeviceContext>> dcs_;
    // Mouse state, for the key-state flags and double clicks.
    WPARAM buttons_ = 0;
    std::int64_t lastDownTime_ = -DOUBLE_CLICK_TIME;
    POINT lastDownAt_{};
    int lastDownButton_ = -1;
    bool lastWasDoubleClick_ = false;
    std::map<int, bool> keysDown_;
};

// The window system on the screen in use, or null before UseScreen.
WindowSystem* System();

// The window of a handle, or null when there is none (or no screen).
inline Window* Lookup(HWND handle)
{
    WindowSystem* ws = System();
    return ws ? ws->Find(handle) : nullptr;
}

// Calls the window's procedure and tells the observer (queue.cpp).
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the keyboard focus, telling the windows that lose and gain it
// (windows.cpp).
void SetFocusTo(HWND hwnd);

// Hides a visible window and exposes what it covered (windows.cpp).
void Hide(Window& w);

// The host's message observer (module.cpp).
const MessageObserver& Observer();

} // namespace winapi
