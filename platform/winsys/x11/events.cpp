// The X11 screen's events: input handed to the window system, and its own
// upkeep between them; and the wait for them.

#include "platform/winsys/x11/internal.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace winsys::x11 {

bool X11Screen::Handle(XEvent& event, InputSink& sink)
{
    using Kind = InputEvent::Kind;
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
        const int virtualKey = VirtualKeyOfKeysym(XLookupKeysym(&event.xkey, 0));
        // The state is from before the event: Alt's own press comes without
        // Mod1, yet Windows reports it as a system key too.
        const bool alt = (event.xkey.state & Mod1Mask) != 0 || virtualKey == VK_MENU;
        sink.Input({event.type == KeyPress ? Kind::KeyDown : Kind::KeyUp, virtualKey, alt});
        return true;
    }
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = event.xbutton;
        const bool press = event.type == ButtonPress;
        if (b.button == Button4 || b.button == Button5) {
            if (!press)
                return false;
            sink.Input({.kind = Kind::Wheel,
                        .x = b.x_root - primary_.x,
                        .y = b.y_root - primary_.y,
                        .wheelDelta = b.button == Button4 ? 120 : -120});
            return true;
        }
        static constexpr MouseButton BUTTONS[] = {MouseButton::Left, MouseButton::Middle,
                                                  MouseButton::Right};
        if (b.button < Button1 || b.button > Button3)
            return false;
        sink.Input({.kind = press ? Kind::ButtonDown : Kind::ButtonUp,
                    .button = BUTTONS[b.button - Button1],
                    .x = b.x_root - primary_.x,
                    .y = b.y_root - primary_.y});
        return true;
    }
    case MotionNotify:
        sink.Input({.kind = Kind::Motion,
                    .x = event.xmotion.x_root - primary_.x,
                    .y = event.xmotion.y_root - primary_.y});
        return true;
    case FocusIn:
    case FocusOut: {
        const XFocusChangeEvent& f = event.xfocus;
        // NotifyPointer: the focus is the pointer's root, passing through us.
        // While our grab lasts, the keys come to us wherever the focus is.
        if (!IsOurs(f.window) || f.detail == NotifyPointer || f.mode == NotifyWhileGrabbed)
            return false;
        sink.Input({event.type == FocusIn ? FOCUS_IN : FOCUS_OUT});
        return true;
    }
    case VisibilityNotify:
        if (event.xvisibility.state != VisibilityUnobscured)
            for (const auto& [id, w] : windows_)
                if (w.window.get() == event.xvisibility.window && w.visible && w.topmost)
                    XRaiseWindow(display_, w.window.get());
        return false;
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        return false;
    case ConfigureNotify:
        if (event.xconfigure.window != root_)
            return false;
        XRRUpdateConfiguration(&event);
        return DisplayChanged(sink);
    default:
        if (randrEventBase_ < 0)
            return false;
        if (event.type == randrEventBase_ + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
            return DisplayChanged(sink);
        }
        // Monitors come and go, and change places, with outputs and CRTCs.
        if (event.type == randrEventBase_ + RRNotify)
            return DisplayChanged(sink);
        return false;
    }
}

bool X11Screen::DisplayChanged(InputSink& sink)
{
    if (!ReadPrimaryDisplay())
        return false;
    int count = 0;
    const std::unique_ptr<XPixmapFormatValues, XFreer> formats(
        XListPixmapFormats(display_, &count));
    int bitsPerPixel = DefaultDepth(display_, screen_);
    for (int i = 0; i < count; ++i)
        if (formats.get()[i].depth == DefaultDepth(display_, screen_))
            bitsPerPixel = formats.get()[i].bits_per_pixel;
    sink.Input({.kind = InputEvent::Kind::DisplayChange,
                .x = primary_.width,
                .y = primary_.height,
                .bitsPerPixel = bitsPerPixel});
    return true;
}

bool X11Screen::Wait(std::optional<std::int64_t> deadline, InputSink& sink)
{
    // Input only ever comes to a window of ours.
    if (!deadline && windows_.empty())
        return false;
    // The window system asks between messages, many times a tick, whether
    // input has come: the socket is read only when it has something, and
    // Xlib's flush, which also tries a read, only asked for when there is
    // something to send.
    bool readable = false;
    for (;;) {
        const bool grabbing = grabOwner_ != 0 && !HoldsInput();
        if (grabbing && Now() >= nextGrabTry_)
            TryGrabs();
        bool input = false;
        int queued = XEventsQueued(display_, readable ? QueuedAfterReading : QueuedAlready);
        for (; queued > 0; queued = XEventsQueued(display_, QueuedAlready)) {
            XEvent event;
            XNextEvent(display_, &event);
            input = Handle(event, sink) || input;
            unsent_ = true; // a handler may have made a request: a raise
        }
        if (input)
            return true;
        if (std::exchange(unsent_, false)) {
            XFlush(display_);
            if (XEventsQueued(display_, QueuedAlready) > 0) {
                readable = false;
                continue;
            }
        }
        // While other programs hold the input, the wait ends in time for the
        // next try at the grabs.
        std::optional<std::int64_t> wake = deadline;
        if (grabbing)
            wake = std::min(deadline.value_or(nextGrabTry_), nextGrabTry_);
        const timespec timeout = wake ? TimeLeftUntil(*wake * 1'000'000) : timespec{};
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        const int ready = ppoll(&connection, 1, wake ? &timeout : nullptr, nullptr);
        if (ready < 0 && errno != EINTR)
            return false;
        if (connection.revents & (POLLHUP | POLLERR | POLLNVAL))
            return false;
        // The deadline has come with nothing to read.
        if (ready == 0 && deadline && MonotonicNanoseconds() >= *deadline * 1'000'000)
            return true;
        readable = ready > 0;
    }
}

} // namespace winsys::x11
