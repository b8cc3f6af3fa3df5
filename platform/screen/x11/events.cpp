// The X11 screen's events: input handed to the window system, and its own
// upkeep between them; and the wait for them.

#include "platform/screen/posix/wait.h"
#include "platform/screen/x11/internal.h"
#include "platform/screen/xkb/key_codes.h"

#include <algorithm>
#include <poll.h>

namespace screen::x11 {

bool X11Screen::Handle(XEvent& event, InputSink& sink)
{
    using Kind = InputEvent::Kind;
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
        const KeySym symbol = XLookupKeysym(&event.xkey, 0);
        // The state is from before the event: Alt's own press comes without
        // Mod1, yet counts as one with Alt.
        sink.Input({.kind = event.type == KeyPress ? Kind::KeyDown : Kind::KeyUp,
                    .keyCode = xkb::KeyCodeOfKeysym(std::uint32_t(symbol)),
                    .alt = (event.xkey.state & Mod1Mask) != 0 || xkb::IsAltKeysym(symbol)});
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
                        .wheelNotches = b.button == Button4 ? 1 : -1});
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
        sink.Input({event.type == FocusIn ? Kind::FocusGained : Kind::FocusLost});
        return true;
    }
    case Expose:
        Repaint(event.xexpose);
        return false;
    // The root's children, which is where every program's top-level windows
    // live. Under a compositing manager no window of ours hears that it is
    // covered: these are the only news of it.
    case CreateNotify:
        if (event.xcreatewindow.parent == root_ && !IsOurs(event.xcreatewindow.window))
            ForeignCreated(event.xcreatewindow.window);
        return false;
    case MapNotify:
        if (event.xmap.event == root_ && !IsOurs(event.xmap.window))
            ForeignChanged(event.xmap.window);
        return false;
    case CirculateNotify:
        if (event.xcirculate.event == root_ && !IsOurs(event.xcirculate.window))
            raiseDue_ = ShowsAny();
        return false;
    case DestroyNotify:
        lockerCandidates_.erase(event.xdestroywindow.window);
        return false;
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        return false;
    case ConfigureNotify:
        if (event.xconfigure.window != root_) {
            if (event.xconfigure.event == root_ && !IsOurs(event.xconfigure.window))
                ForeignChanged(event.xconfigure.window);
            return false;
        }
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
    const PrimaryDisplay primary = ReadPrimaryDisplay();
    if (!primary.unusable.empty()) {
        Fail(primary.unusable);
        return false;
    }
    if (!primary.changed)
        return false;
    int count = 0;
    const std::unique_ptr<XPixmapFormatValues, XFreer> formats(
        XListPixmapFormats(display_, &count));
    int bitsPerPixel = DefaultDepth(display_, screen_);
    for (int i = 0; i < count; ++i)
        if (formats.get()[i].depth == DefaultDepth(display_, screen_))
            bitsPerPixel = formats.get()[i].bits_per_pixel;
    sink.Input({.kind = InputEvent::Kind::DisplayChange,
                .width = primary_.width,
                .height = primary_.height,
                .bitsPerPixel = bitsPerPixel});
    return true;
}

bool X11Screen::Wait(std::optional<std::int64_t> deadline, InputSink& sink)
{
    // Input only ever comes to a window of ours.
    if (failed_ || (!deadline && windows_.empty()))
        return false;
    // The window system asks between messages, many times a tick, whether
    // input has come: the socket is read only when it has something, and
    // Xlib's flush, which also tries a read, only asked for when there is
    // something to send.
    bool readable = false;
    for (;;) {
        if (closeDue_ && !std::exchange(closeSent_, true)) {
            sink.Input({InputEvent::Kind::Close});
            return true;
        }
        // A locker's window that has not shown in time is none: ours takes
        // the input again.
        std::erase_if(lockerCandidates_, [&](const auto& c) { return Now() >= c.second; });
        const bool grabbing = grabOwner_ != 0 && !HoldsInput() && lockerCandidates_.empty();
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
        if (failed_)
            return false;
        if (input)
            return true;
        if (closeDue_ && !closeSent_)
            continue;
        KeepOnTop();
        if (std::exchange(unsent_, false)) {
            XFlush(display_);
            if (XEventsQueued(display_, QueuedAlready) > 0) {
                readable = false;
                continue;
            }
        }
        // While other programs hold the input, the wait ends in time for the
        // next try at the grabs; while a locker's window has yet to show, in
        // time to take the input back; and when a raise is due, once it is
        // earned.
        std::optional<std::int64_t> wake = deadline;
        const auto wakeBy = [&](std::int64_t time) { wake = std::min(wake.value_or(time), time); };
        if (grabbing)
            wakeBy(nextGrabTry_);
        for (const auto& [window, until] : lockerCandidates_)
            wakeBy(until);
        if (raiseDue_)
            wakeBy(raiseEarned_ + RAISE_EARN_MS);
        const posix::WaitResult result =
            posix::WaitFor(ConnectionNumber(display_), POLLIN,
                           wake ? std::optional<std::int64_t>(*wake * 1'000'000) : std::nullopt);
        if (result.outcome == posix::WaitOutcome::Terminated)
            return false;
        if (result.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            Fail(LOST_CONNECTION);
            return false;
        }
        // The deadline has come with nothing to read.
        if (result.outcome == posix::WaitOutcome::TimedOut && deadline &&
            posix::MonotonicNanoseconds() >= *deadline * 1'000'000)
            return true;
        readable = result.outcome == posix::WaitOutcome::Ready;
    }
}

} // namespace screen::x11
