#pragma once

// What the files of the X11 screen share: Xlib, ownership of what the server
// and Xlib hand out, and the screen's class. Included by these files alone,
// so that Xlib's macros (None, FocusIn, Bool, ...) reach no one else.

#include "platform/screen/posix/clock.h"
#include "platform/screen/screen_backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace screen::x11 {

// What Xlib's error handlers, which are the process's and are told only the
// connection, keep of each connection while it is open.
struct ConnectionState {
    // The serial number of the last window creation the server refused.
    unsigned long refusedWindow = 0;
    // The loss of the connection has been said.
    bool lossSaid = false;
};
ConnectionState& StateOf(::Display* display);

// Closes the connection, and forgets its state.
struct DisplayCloser {
    void operator()(::Display* display) const;
};
using Connection = std::unique_ptr<::Display, DisplayCloser>;

struct XFreer {
    void operator()(void* data) const { XFree(data); }
};

struct MonitorsFreer {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

struct ScreenResourcesFreer {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};

struct OutputInfoFreer {
    void operator()(XRROutputInfo* output) const { XRRFreeOutputInfo(output); }
};

// A server resource of ours, freed with its owner.
template <typename Handle, int (*Free)(::Display*, Handle)> class Owned {
public:
    Owned(::Display* display, Handle handle) : display_(display), handle_(handle) {}
    Owned(Owned&& other) noexcept
        : display_(other.display_), handle_(std::exchange(other.handle_, Handle{}))
    {
    }
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other) {
            Reset();
            display_ = other.display_;
            handle_ = std::exchange(other.handle_, Handle{});
        }
        return *this;
    }
    ~Owned() { Reset(); }

    Handle get() const { return handle_; }

private:
    void Reset()
    {
        if (handle_)
            Free(display_, std::exchange(handle_, Handle{}));
    }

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

// Two programs that each keep themselves on top would raise themselves over
// each other without end: at most this many raises in a row, and one more
// every RAISE_EARN_MS.
inline constexpr int RAISE_BURST = 5;
inline constexpr std::int64_t RAISE_EARN_MS = 200;

inline constexpr std::string_view LOST_CONNECTION = "lost the connection to the X server";

class X11Screen final : public ScreenBackend {
public:
    // Null, with a one-line reason in error, where the server's screen
    // cannot be covered.
    static std::unique_ptr<X11Screen> Open(Connection connection, std::string& error);
    ~X11Screen() override;

    std::int32_t Width() override;
    std::int32_t Height() override;
    bool CreateWindow(WindowId id, const Rect& rect, std::string_view title, bool topmost) override;
    void ShowWindow(WindowId id, bool visible) override;
    void MoveWindow(WindowId id, const Rect& rect) override;
    void DestroyWindow(WindowId id) override;
    void InvertSpans(WindowId id, std::span<const Span> spans) override;
    void SetCursorVisible(bool visible) override;
    bool ClaimTitle(std::string_view title) override;
    std::int64_t Now() override { return posix::MonotonicMilliseconds(); }
    bool Wait(std::optional<std::int64_t> deadline, InputSink& sink) override;

private:
    explicit X11Screen(Connection connection);

    struct WindowState {
        OwnedWindow window;
        // Where it lies on the root window.
        XRectangle placement;
        // What it shows, kept on the server: the screen under it as it was
        // captured, with all that was drawn since. Whatever covers it for a
        // while, it is shown again from here, never from the screen.
        OwnedPixmap picture;
        bool topmost;
        bool visible = false;
    };

    // Reads which monitor is the primary display and where it lies: whether
    // that changed, or what is wrong with it when it cannot be covered.
    struct PrimaryDisplay {
        bool changed = false;
        std::string unusable;
    };
    PrimaryDisplay ReadPrimaryDisplay();
    // Where a rectangle of screen coordinates lies on the root window.
    XRectangle Placement(const Rect& rect) const;
    OwnedPixmap CreatePicture(const XRectangle& placement) const;
    bool IsXwayland() const;
    // Asks the window manager to show the window over the whole display and
    // to give it the keyboard.
    void AskForFullScreen(::Window window) const;
    // Under a compositing manager a window without background shows nothing
    // of what is under it: change (a map, a move) is made with the screen's
    // parts that it brings under the window copied into its picture first,
    // and shown from there.
    void KeepScreenUnder(const WindowState& w, const std::vector<XRectangle>& parts,
                         const std::function<void()>& change);
    // Shows the part of a window's picture that the server lost.
    void Repaint(const XExposeEvent& exposed);
    void GrabInput(WindowId id);
    // Takes the keyboard and the pointer as far as other programs let go of
    // them, and the keyboard's focus while the keyboard is theirs.
    void TryGrabs();
    bool HoldsInput() const { return keyboardGrab_ && pointerGrab_; }
    void ReleaseInput();
    // Lets go of the keyboard and the pointer, though the window still wants
    // them.
    void DropGrabs();
    Cursor CurrentCursor() const { return cursorVisible_ ? None : blankCursor_.get(); }
    // Other programs' windows, and our claims (titles.cpp).
    bool IsOurs(::Window window) const;
    bool HasForeignWindow(std::string_view title) const;
    // The server's time now, as a change to a window of ours tells it.
    Time ServerTime(::Window window);
    std::vector<::Window> Children(::Window window) const;
    bool HasTitle(::Window window, std::string_view title) const;
    std::optional<std::string> TextProperty(::Window window, Atom property, Atom type,
                                            std::size_t length) const;
    // Screen lockers (neighbours.cpp). A locker is another client's
    // override-redirect window on the root that covers the primary display,
    // but none of the window manager's or the compositing manager's:
    // nothing if the window is no locker, else whether it is viewable.
    std::optional<bool> LockerViewable(::Window window) const;
    bool LockerHoldsScreen() const;
    // Another client's child of the root was made, shown, moved or
    // restacked.
    void ForeignCreated(::Window window);
    void ForeignChanged(::Window window);
    // Hides our windows and lets go of the input for good: the window
    // system is told to close them.
    void GiveWayToLocker();
    // Raises the shown topmost windows where another program's window lies
    // above them, as often as the raise budget allows.
    void KeepOnTop();
    bool ShowsAny() const;
    // True when the event was input, handed to sink (events.cpp).
    bool Handle(XEvent& event, InputSink& sink);
    // Hands sink a display change when the primary display changed.
    bool DisplayChanged(InputSink& sink);
    // Says why the screen can be used no more; Wait then ends for good.
    void Fail(std::string_view reason);

    Connection connection_;
    ::Display* const display_;
    const int screen_;
    const ::Window root_;
    const Atom netWmName_;
    const Atom utf8String_;
    // The selections that the window manager and the compositing manager
    // own, and which bits of a resource's id name its client.
    const Atom windowManagerSelection_;
    const Atom compositingManagerSelection_;
    const XID resourceMask_;
    int randrEventBase_ = -1;
    bool hasMonitors_ = false;
    // The server is Xwayland: the Wayland compositor gives the keyboard to
    // no override-redirect window, only to one its window manager manages,
    // and stacks the windows itself whatever the X server is told.
    bool xwayland_ = false;
    // Requests not yet sent: Xlib's flush also tries to read, so it is only
    // asked for when there is something to send.
    bool unsent_ = false;
    // The primary display, on the root window.
    XRectangle primary_{};
    // Nothing more can come: the server is gone or the display unusable.
    bool failed_ = false;
    OwnedGC invertGC_;
    // Copies from the root window must see what its children show.
    OwnedGC copyGC_;
    OwnedCursor blankCursor_;
    bool cursorVisible_ = true;
    std::map<WindowId, WindowState> windows_;
    // The titles we claimed, each with the window that owns its selection.
    std::map<std::string, OwnedWindow, std::less<>> claims_;
    // The shown window that takes the input, 0 when none does.
    WindowId grabOwner_ = 0;
    std::optional<KeyboardGrab> keyboardGrab_;
    std::optional<PointerGrab> pointerGrab_;
    // When to try the grabs again, and until when to wait before saying
    // that another program holds them.
    std::int64_t nextGrabTry_ = 0;
    std::int64_t grabPatience_ = 0;
    bool grabsReported_ = false;
    // Windows made in the shape of a locker and not shown yet, with until
    // when the input is left to them.
    std::map<::Window, std::int64_t> lockerCandidates_;
    // A locker took the screen; the window system is yet to be told.
    bool closeDue_ = false;
    bool closeSent_ = false;
    // Another program's window may lie above ours; the raises left in the
    // budget, and when the next one was earned.
    bool raiseDue_ = false;
    int raiseBudget_ = RAISE_BURST;
    std::int64_t raiseEarned_ = 0;
    // The focus before we took it, given back with the input.
    std::optional<::Window> previousFocus_;
    std::vector<XRectangle> rectangles_;
};

} // namespace screen::x11
