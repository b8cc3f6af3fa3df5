#pragma once

// What the files of the X11 screen share: Xlib, ownership of what the server
// and Xlib hand out, and the screen's class. Included by these files alone,
// so that Xlib's macros (None, FocusIn, Bool, ...) reach no one else.

#include "platform/winsys/keysyms.h"
#include "platform/winsys/monotonic_clock.h"
#include "platform/winsys/screen_backend.h"

namespace winsys::x11 {

// X.h defines FocusIn and FocusOut as macros, so these kinds are named before
// it is included.
inline constexpr auto FOCUS_IN = InputEvent::Kind::FocusIn;
inline constexpr auto FOCUS_OUT = InputEvent::Kind::FocusOut;

} // namespace winsys::x11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winsys::x11 {

struct DisplayCloser {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<::Display, DisplayCloser>;

struct XFreer {
    void operator()(void* data) const { XFree(data); }
};

struct MonitorsFreer {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// A server resource of ours, freed with its owner.
template <typename Handle, int (*Free)(::Display*, Handle)> class Owned {
public:
    Owned(::Display* display, Handle handle) : display_(display), handle_(handle) {}
    Owned(Owned&& other) noexcept
        : display_(other.display_), handle_(std::exchange(other.handle_, Handle{}))
    {
    }
    Owned& operator=(Owned&&) = delete;
    ~Owned()
    {
        if (handle_)
            Free(display_, handle_);
    }

    Handle get() const { return handle_; }

private:
    ::Display* display_;
    Handle handle_;
};

using OwnedWindow = Owned<::Window, XDestroyWindow>;
using OwnedPixmap = Owned<Pixmap, XFreePixmap>;
using OwnedCursor = Owned<Cursor, XFreeCursor>;
using OwnedGC = Owned<GC, XFreeGC>;

// An active grab of the keyboard or the pointer, released when it goes.
template <int (*Ungrab)(::Display*, Time)> class Grab {
public:
    explicit Grab(::Display* display) : display_(display) {}
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;
    ~Grab() { Ungrab(display_, CurrentTime); }

private:
    ::Display* display_;
};

using KeyboardGrab = Grab<XUngrabKeyboard>;
using PointerGrab = Grab<XUngrabPointer>;

// What the program's messages start with, as given to OpenX11Screen.
const std::string& ProgramName();

class X11Screen final : public ScreenBackend {
public:
    explicit X11Screen(Connection connection);

    std::int32_t Width() override;
    std::int32_t Height() override;
    bool CreateWindow(WindowId id, const RECT& rect, std::string_view title, bool topmost) override;
    void ShowWindow(WindowId id, bool visible) override;
    void MoveWindow(WindowId id, const RECT& rect) override;
    void DestroyWindow(WindowId id) override;
    void InvertSpans(WindowId id, std::span<const raster::Span> spans) override;
    void SetCursorVisible(bool visible) override;
    bool HasForeignWindow(std::string_view title) override;
    std::int64_t Now() override { return MonotonicNanoseconds() / 1'000'000; }
    bool Wait(std::optional<std::int64_t> deadline, InputSink& sink) override;

private:
    struct WindowState {
        OwnedWindow window;
        // Where it lies on the root window.
        XRectangle placement;
        bool topmost;
        bool visible = false;
    };

    // Reads which monitor is the primary display and where it lies; true
    // when that changed.
    bool ReadPrimaryDisplay();
    // Where a rectangle of screen coordinates lies on the root window.
    XRectangle Placement(const RECT& rect) const;
    // Under a compositing manager a window without background shows nothing
    // of what is under it: change (a map, a move) is made with a copy of the
    // screen's parts that it brings under the window put into them.
    void KeepScreenUnder(const WindowState& w, const std::vector<XRectangle>& parts,
                         const std::function<void()>& change);
    void GrabInput(WindowId id);
    // Takes the keyboard and the pointer as far as other programs let go of
    // them, and the keyboard's focus while the keyboard is theirs.
    void TryGrabs();
    bool HoldsInput() const { return keyboardGrab_ && pointerGrab_; }
    void ReleaseInput();
    Cursor CurrentCursor() const { return cursorVisible_ ? None : blankCursor_.get(); }
    // Other programs' windows (foreign_windows.cpp).
    bool IsOurs(::Window window) const;
    std::vector<::Window> Children(::Window window) const;
    bool HasTitle(::Window window, std::string_view title) const;
    std::optional<std::string> TextProperty(::Window window, Atom property, Atom type,
                                            std::size_t length) const;
    // True when the event was input, handed to sink (events.cpp).
    bool Handle(XEvent& event, InputSink& sink);
    // Hands sink a display change when the primary display changed.
    bool DisplayChanged(InputSink& sink);

    Connection connection_;
    ::Display* const display_;
    const int screen_;
    const ::Window root_;
    const Atom netWmName_;
    const Atom utf8String_;
    int randrEventBase_ = -1;
    bool hasMonitors_ = false;
    // Requests not yet sent: Xlib's flush also tries to read, so it is only
    // asked for when there is something to send.
    bool unsent_ = false;
    // The primary display, on the root window.
    XRectangle primary_{};
    OwnedGC invertGC_;
    // Copies from the root window must see what its children show.
    OwnedGC copyGC_;
    OwnedCursor blankCursor_;
    bool cursorVisible_ = true;
    std::map<WindowId, WindowState> windows_;
    // The shown window that takes the input, 0 when none does.
    WindowId grabOwner_ = 0;
    std::optional<KeyboardGrab> keyboardGrab_;
    std::optional<PointerGrab> pointerGrab_;
    // When to try the grabs again, and until when to wait before saying
    // that another program holds them.
    std::int64_t nextGrabTry_ = 0;
    std::int64_t grabPatience_ = 0;
    bool grabsReported_ = false;
    // The focus before we took it, given back with the input.
    std::optional<::Window> previousFocus_;
    std::vector<XRectangle> rectangles_;
};

} // namespace winsys::x11
