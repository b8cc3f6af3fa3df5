// Living beside other programs on the root window: a screen locker always
// wins, and everything else stays under our topmost windows.

#include "platform/screen/posix/program_name.h"
#include "platform/screen/x11/internal.h"

#include <algorithm>

namespace screen::x11 {
namespace {

// A locker's window may miss the monitor's edges by as much, as a border
// or a rounding of a scaled size does.
constexpr int COVER_SLACK = 2;
// A window made in a locker's shape is given the input for this long before
// it is shown; one that never shows gets it taken back.
constexpr std::int64_t LOCKER_PATIENCE_MS = 3000;
// The protocol keeps the top three bits of every client's resource ids
// zero; windows that the server makes for itself (the compositing overlay)
// have ids of no client.
constexpr XID CLIENT_ID_BITS = 0x1FFFFFFF;

} // namespace

std::optional<bool> X11Screen::LockerViewable(::Window window) const
{
    if (IsOurs(window))
        return std::nullopt;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, window, &a) || !a.override_redirect ||
        a.c_class != InputOutput)
        return std::nullopt;
    const int outer = 2 * a.border_width;
    if (a.x > primary_.x + COVER_SLACK || a.y > primary_.y + COVER_SLACK ||
        a.x + a.width + outer < primary_.x + primary_.width - COVER_SLACK ||
        a.y + a.height + outer < primary_.y + primary_.height - COVER_SLACK)
        return std::nullopt;
    const ::Window compositingManager = XGetSelectionOwner(display_, compositingManagerSelection_);
    // The compositing overlay is the compositing manager's canvas while one
    // runs; without one, only a locker asks the server for it.
    const XID client = window & CLIENT_ID_BITS & ~resourceMask_;
    if (client == 0) {
        if (compositingManager != None)
            return std::nullopt;
    } else {
        for (const ::Window owner :
             {XGetSelectionOwner(display_, windowManagerSelection_), compositingManager})
            if (owner != None && (owner & ~resourceMask_) == (window & ~resourceMask_))
                return std::nullopt;
    }
    return a.map_state == IsViewable;
}

bool X11Screen::LockerHoldsScreen() const
{
    const std::vector<::Window> children = Children(root_);
    return std::any_of(children.begin(), children.end(),
                       [&](::Window w) { return LockerViewable(w).value_or(false); });
}

bool X11Screen::ShowsAny() const
{
    return std::any_of(windows_.begin(), windows_.end(),
                       [](const auto& w) { return w.second.visible; });
}

void X11Screen::ForeignCreated(::Window window)
{
    if (!ShowsAny() || !LockerViewable(window))
        return;
    // A locker takes the keyboard and the pointer before or after it shows,
    // and gives up when it cannot have them soon.
    DropGrabs();
    lockerCandidates_[window] = Now() + LOCKER_PATIENCE_MS;
}

void X11Screen::ForeignChanged(::Window window)
{
    if (!ShowsAny())
        return;
    if (LockerViewable(window).value_or(false))
        GiveWayToLocker();
    else
        raiseDue_ = true;
}

void X11Screen::GiveWayToLocker()
{
    unsent_ = true;
    ReleaseInput();
    for (auto& [id, w] : windows_)
        if (std::exchange(w.visible, false))
            XUnmapWindow(display_, w.window.get());
    lockerCandidates_.clear();
    raiseDue_ = false;
    closeDue_ = true;
}

void X11Screen::KeepOnTop()
{
    const std::int64_t now = Now();
    const std::int64_t earned = (now - raiseEarned_) / RAISE_EARN_MS;
    raiseBudget_ = int(std::min<std::int64_t>(RAISE_BURST, raiseBudget_ + earned));
    raiseEarned_ = raiseBudget_ == RAISE_BURST ? now : raiseEarned_ + earned * RAISE_EARN_MS;
    if (!raiseDue_ || raiseBudget_ == 0)
        return;
    raiseDue_ = false;
    // There the window manager's frames, not our windows, are the root's
    // children, and what shows on top is the compositor's to say.
    if (xwayland_)
        return;
    // The uppermost child of the root that a client made; the compositing
    // overlay stays above every other whatever we do.
    const std::vector<::Window> children = Children(root_);
    const auto top = std::find_if(children.rbegin(), children.rend(), [&](::Window w) {
        return (w & CLIENT_ID_BITS & ~resourceMask_) != 0;
    });
    if (top == children.rend() || IsOurs(*top))
        return;
    unsent_ = true;
    --raiseBudget_;
    for (const auto& [id, w] : windows_)
        if (w.visible && w.topmost)
            XRaiseWindow(display_, w.window.get());
}

} // namespace screen::x11
