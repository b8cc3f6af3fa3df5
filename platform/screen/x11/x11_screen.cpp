// The X11 screen: the connection, our windows on it, their grabs and
// drawing.

#include "platform/screen/x11/x11_screen.h"

#include "platform/screen/posix/program_name.h"
#include "platform/screen/x11/internal.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <span>
#include <unistd.h>

namespace screen::x11 {
namespace {

constexpr long EVENT_MASK = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | FocusChangeMask | ExposureMask;
constexpr unsigned POINTER_GRAB_MASK = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
// Another client's grab (a menu, or the key that started us) usually ends
// within a moment; one held longer is worth a line on stderr.
constexpr std::int64_t GRAB_PATIENCE_MS = 1000;
constexpr std::int64_t GRAB_RETRY_MS = 50;
std::map<::Display*, ConnectionState>& ConnectionStates()
{
    static std::map<::Display*, ConnectionState> states;
    return states;
}

int OnError(::Display* display, XErrorEvent* error)
{
    // A foreign window can vanish between listing it, or hearing of it, and
    // reading its title or its attributes. So can the window that had the
    // focus before we took it.
    if ((error->error_code == BadWindow || error->error_code == BadMatch ||
         error->error_code == BadDrawable) &&
        (error->request_code == X_QueryTree || error->request_code == X_GetProperty ||
         error->request_code == X_GetWindowAttributes || error->request_code == X_GetGeometry ||
         error->request_code == X_SetInputFocus))
        return 0;
    if (error->request_code == X_CreateWindow)
        StateOf(display).refusedWindow = error->serial;
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    posix::Say(std::string("X error: ") + text + " (request " +
               std::to_string(error->request_code) + "." + std::to_string(error->minor_code) + ")");
    return 0;
}

// Xlib must never get control back from here: it would end the process
// itself, with a longer message and a status that says nothing.
[[noreturn]] int OnIOError(::Display* display)
{
    // The wait says so where it sees the connection go; here Xlib has seen
    // it first.
    if (!StateOf(display).lossSaid)
        posix::Say(LOST_CONNECTION);
    _exit(1);
}

// What of the rectangle from (x0, y0) to (x1, y1) the wire can carry: X
// positions are signed 16-bit numbers and sizes unsigned ones. Nothing when
// no pixel of it is left.
std::optional<XRectangle> OnTheWire(long long x0, long long y0, long long x1, long long y1)
{
    x0 = std::max(x0, -32768LL);
    y0 = std::max(y0, -32768LL);
    x1 = std::min(x1, 32767LL);
    y1 = std::min(y1, 32767LL);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return XRectangle{short(x0), short(y0), static_cast<unsigned short>(x1 - x0),
                      static_cast<unsigned short>(y1 - y0)};
}

} // namespace

ConnectionState& StateOf(::Display* display)
{
    return ConnectionStates()[display];
}

void DisplayCloser::operator()(::Display* display) const
{
    XCloseDisplay(display);
    ConnectionStates().erase(display);
}

GC CreateGC(::Display* display, ::Window root, int function, int subwindowMode)
{
    XGCValues values{};
    values.function = function;
    values.plane_mask = AllPlanes;
    values.subwindow_mode = subwindowMode;
    values.graphics_exposures = False;
    return XCreateGC(display, root,
                     GCFunction | GCPlaneMask | GCSubwindowMode | GCGraphicsExposures, &values);
}

Cursor CreateBlankCursor(::Display* display, ::Window root)
{
    static const char ZERO = 0;
    // A bitmap made from data has defined contents; a plain pixmap does not.
    const OwnedPixmap empty(display, XCreateBitmapFromData(display, root, &ZERO, 1, 1));
    XColor black{};
    return XCreatePixmapCursor(display, empty.get(), empty.get(), &black, &black, 0, 0);
}

X11Screen::X11Screen(Connection connection)
    : connection_(std::move(connection)), display_(connection_.get()),
      screen_(DefaultScreen(display_)), root_(RootWindow(display_, screen_)),
      netWmName_(XInternAtom(display_, "_NET_WM_NAME", False)),
      utf8String_(XInternAtom(display_, "UTF8_STRING", False)),
      windowManagerSelection_(
          XInternAtom(display_, ("WM_S" + std::to_string(screen_)).c_str(), False)),
      compositingManagerSelection_(
          XInternAtom(display_, ("_NET_WM_CM_S" + std::to_string(screen_)).c_str(), False)),
      resourceMask_(xcb_get_setup(XGetXCBConnection(display_))->resource_id_mask),
      invertGC_(display_, CreateGC(display_, root_, GXinvert, ClipByChildren)),
      copyGC_(display_, CreateGC(display_, root_, GXcopy, IncludeInferiors)),
      blankCursor_(display_, CreateBlankCursor(display_, root_))
{
    int opcode = 0, errorBase = 0, major = 0, minor = 0;
    // The server is asked first: what libXrandr notes of a connection whose
    // server lacks the extension, it never frees.
    if (XQueryExtension(display_, "RANDR", &opcode, &randrEventBase_, &errorBase) &&
        XRRQueryExtension(display_, &randrEventBase_, &errorBase) &&
        XRRQueryVersion(display_, &major, &minor)) {
        hasMonitors_ = major > 1 || (major == 1 && minor >= 5);
        XRRSelectInput(display_, root_,
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask);
    } else {
        randrEventBase_ = -1;
    }
    xwayland_ = IsXwayland();
    // The root's own changes of size, for a server without RandR's events;
    // and the other programs' windows that come and go on it.
    XSelectInput(display_, root_, StructureNotifyMask | SubstructureNotifyMask);
}

std::unique_ptr<X11Screen> X11Screen::Open(Connection connection, std::string& error)
{
    std::unique_ptr<X11Screen> screen(new X11Screen(std::move(connection)));
    if (const PrimaryDisplay primary = screen->ReadPrimaryDisplay(); !primary.unusable.empty()) {
        error = primary.unusable;
        return nullptr;
    }
    return screen;
}

X11Screen::~X11Screen()
{
    // The grabs and the windows go before the connection closes with the
    // other members, and the focus goes back where it was.
    ReleaseInput();
    windows_.clear();
}

void X11Screen::Fail(std::string_view reason)
{
    if (failed_)
        return;
    failed_ = true;
    posix::Say(reason);
    if (reason == LOST_CONNECTION)
        StateOf(display_).lossSaid = true;
}

X11Screen::PrimaryDisplay X11Screen::ReadPrimaryDisplay()
{
    int x = 0, y = 0;
    int width = DisplayWidth(display_, screen_), height = DisplayHeight(display_, screen_);
    int count = 0;
    const std::unique_ptr<XRRMonitorInfo, MonitorsFreer> monitors(
        hasMonitors_ ? XRRGetMonitors(display_, root_, True, &count) : nullptr);
    const std::span<const XRRMonitorInfo> listed(monitors.get(), monitors ? std::size_t(count) : 0);
    // The one marked primary; else the one at the root's origin, where
    // windows placed at (0, 0) have always appeared; else the first.
    const XRRMonitorInfo* chosen = nullptr;
    for (const XRRMonitorInfo& m : listed)
        if (m.primary)
            chosen = &m;
    for (const XRRMonitorInfo& m : listed)
        if (!chosen && m.x == 0 && m.y == 0)
            chosen = &m;
    if (!chosen && !listed.empty())
        chosen = &listed.front();
    if (chosen) {
        x = chosen->x;
        y = chosen->y;
        width = chosen->width;
        height = chosen->height;
    }
    // All of it must lie where 16-bit positions reach it.
    const auto fits = [](long long start, long long size) {
        return start >= 0 && size >= 1 && size <= MAX_DISPLAY_SIZE && start + size <= 32767;
    };
    if (!fits(x, width) || !fits(y, height))
        return {false, "the X screen's primary monitor, " + std::to_string(width) + "x" +
                           std::to_string(height) + " at (" + std::to_string(x) + ", " +
                           std::to_string(y) + "), is too large to cover"};
    const XRectangle primary{short(x), short(y), static_cast<unsigned short>(width),
                             static_cast<unsigned short>(height)};
    const bool changed = primary.x != primary_.x || primary.y != primary_.y ||
                         primary.width != primary_.width || primary.height != primary_.height;
    primary_ = primary;
    return {changed, {}};
}

bool X11Screen::IsXwayland() const
{
    int opcode = 0, eventBase = 0, errorBase = 0;
    // Newer Xwayland servers say so by an extension of their own; older ones
    // only by the names they give their outputs.
    if (XQueryExtension(display_, "XWAYLAND", &opcode, &eventBase, &errorBase))
        return true;
    if (randrEventBase_ < 0)
        return false;
    const std::unique_ptr<XRRScreenResources, ScreenResourcesFreer> resources(
        XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources)
        return false;
    for (const RROutput output : std::span(resources->outputs, std::size_t(resources->noutput))) {
        const std::unique_ptr<XRROutputInfo, OutputInfoFreer> info(
            XRRGetOutputInfo(display_, resources.get(), output));
        if (info &&
            std::string_view(info->name, std::size_t(info->nameLen)).starts_with("XWAYLAND"))
            return true;
    }
    return false;
}

void X11Screen::AskForFullScreen(::Window window) const
{
    // Read by the window manager when the window is mapped.
    const Atom fullScreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&fullScreen), 1);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display_, window, &hints);
}

std::int32_t X11Screen::Width()
{
    return primary_.width;
}

std::int32_t X11Screen::Height()
{
    return primary_.height;
}

XRectangle X11Screen::Placement(const Rect& rect) const
{
    // Positions and sizes are 16-bit on the wire, and a window has at least
    // one pixel.
    const auto position = [](long long value) {
        return short(std::clamp(value, -32768LL, 32767LL));
    };
    const auto size = [](long long value) {
        return static_cast<unsigned short>(std::clamp(value, 1LL, 65535LL));
    };
    return {position((long long)rect.left + primary_.x), position((long long)rect.top + primary_.y),
            size((long long)rect.right - rect.left), size((long long)rect.bottom - rect.top)};
}

bool X11Screen::CreateWindow(WindowId id, const Rect& rect, std::string_view title, bool topmost)
{
    unsent_ = true;
    const XRectangle placement = Placement(rect);
    // Under Xwayland the window that covers the display is the window
    // manager's, which shows it full screen and gives it the keyboard. A
    // rootful Xwayland may have none, and gives its windows the keys itself.
    const bool managed = xwayland_ &&
                         XGetSelectionOwner(display_, windowManagerSelection_) != None &&
                         placement.x <= primary_.x && placement.y <= primary_.y &&
                         placement.x + placement.width >= primary_.x + primary_.width &&
                         placement.y + placement.height >= primary_.y + primary_.height;
    XSetWindowAttributes attributes{};
    // No background: the screen under the window stays visible. Override-
    // redirect: no window manager decorates, moves or lowers it. A resize
    // keeps what the window shows, where a compositing manager would
    // otherwise give it what the screen showed a moment ago.
    attributes.background_pixmap = None;
    attributes.bit_gravity = NorthWestGravity;
    attributes.override_redirect = managed ? False : True;
    attributes.event_mask = EVENT_MASK;
    attributes.cursor = CurrentCursor();
    const unsigned long request = NextRequest(display_);
    const ::Window created = XCreateWindow(
        display_, root_, placement.x, placement.y, placement.width, placement.height, 0,
        CopyFromParent, InputOutput, CopyFromParent,
        CWBackPixmap | CWBitGravity | CWOverrideRedirect | CWEventMask | CWCursor, &attributes);
    // The server's answer is needed now: the window system undoes a window
    // the screen could not make. Once per window, so the round trip is cheap.
    XSync(display_, False);
    if (StateOf(display_).refusedWindow == request)
        return false;
    OwnedWindow window(display_, created);
    if (managed)
        AskForFullScreen(window.get());
    const std::string name(title);
    XStoreName(display_, window.get(), name.c_str());
    XChangeProperty(display_, window.get(), netWmName_, utf8String_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), int(name.size()));
    windows_.emplace(id,
                     WindowState{std::move(window), placement, CreatePicture(placement), topmost});
    return true;
}

void X11Screen::ShowWindow(WindowId id, bool visible)
{
    unsent_ = true;
    const auto it = windows_.find(id);
    if (it == windows_.end() || it->second.visible == visible)
        return;
    WindowState& w = it->second;
    if (!visible) {
        w.visible = false;
        if (grabOwner_ == id)
            ReleaseInput();
        XUnmapWindow(display_, w.window.get());
        return;
    }
    if (closeDue_)
        return;
    // A locker that already shows keeps the screen: ours would only cover it.
    if (LockerHoldsScreen()) {
        posix::Say("a screen locker holds the screen");
        closeDue_ = true;
        return;
    }
    w.visible = true;
    // It starts with a copy of the screen under it.
    KeepScreenUnder(w, {w.placement}, [&] { XMapRaised(display_, w.window.get()); });
    GrabInput(id);
}

void X11Screen::MoveWindow(WindowId id, const Rect& rect)
{
    unsent_ = true;
    const auto it = windows_.find(id);
    if (it == windows_.end())
        return;
    WindowState& w = it->second;
    const XRectangle old = std::exchange(w.placement, Placement(rect));
    const XRectangle& now = w.placement;
    const auto resize = [&] {
        XMoveResizeWindow(display_, w.window.get(), now.x, now.y, now.width, now.height);
    };
    // What the window showed keeps its place, as the window's pixels do.
    OwnedPixmap picture = CreatePicture(now);
    XCopyArea(display_, w.picture.get(), picture.get(), copyGC_.get(), 0, 0, old.width, old.height,
              0, 0);
    w.picture = std::move(picture);
    if (!w.visible) {
        resize();
        return;
    }
    // What it newly covers: when it only changes size, the rows below where
    // it was and beside it on the rows above. A window that moves takes its
    // pixels along, so it is given what the screen shows at its new place
    // in full.
    const int left = now.x, top = now.y, right = now.x + now.width, bottom = now.y + now.height;
    const int oldRight = std::min(old.x + old.width, right);
    const int oldBottom = std::min(old.y + old.height, bottom);
    std::vector<XRectangle> parts;
    const auto add = [&](int x0, int y0, int x1, int y1) {
        if (const auto part = OnTheWire(x0, y0, x1, y1))
            parts.push_back(*part);
    };
    if (old.x != now.x || old.y != now.y) {
        add(left, top, right, bottom);
    } else {
        add(left, oldBottom, right, bottom);
        add(oldRight, top, right, oldBottom);
    }
    KeepScreenUnder(w, parts, resize);
}

OwnedPixmap X11Screen::CreatePicture(const XRectangle& placement) const
{
    return OwnedPixmap(display_, XCreatePixmap(display_, root_, placement.width, placement.height,
                                               unsigned(DefaultDepth(display_, screen_))));
}

void X11Screen::KeepScreenUnder(const WindowState& w, const std::vector<XRectangle>& parts,
                                const std::function<void()>& change)
{
    // Without a compositing manager the copy changes no pixel.
    const XRectangle& p = w.placement;
    for (const XRectangle& part : parts)
        XCopyArea(display_, root_, w.picture.get(), copyGC_.get(), part.x, part.y, part.width,
                  part.height, part.x - p.x, part.y - p.y);
    change();
    for (const XRectangle& part : parts)
        XCopyArea(display_, w.picture.get(), w.window.get(), copyGC_.get(), part.x - p.x,
                  part.y - p.y, part.width, part.height, part.x - p.x, part.y - p.y);
}

void X11Screen::Repaint(const XExposeEvent& exposed)
{
    for (const auto& [id, w] : windows_)
        if (w.window.get() == exposed.window && w.visible)
            XCopyArea(display_, w.picture.get(), w.window.get(), copyGC_.get(), exposed.x,
                      exposed.y, unsigned(exposed.width), unsigned(exposed.height), exposed.x,
                      exposed.y);
}

void X11Screen::GrabInput(WindowId id)
{
    ReleaseInput();
    grabOwner_ = id;
    grabPatience_ = Now() + GRAB_PATIENCE_MS;
    grabsReported_ = false;
    TryGrabs();
}

void X11Screen::TryGrabs()
{
    unsent_ = true;
    const ::Window window = windows_.at(grabOwner_).window.get();
    // A managed window shows only once the window manager maps it; until
    // then no grab of it can be had, and no other program is to blame.
    bool viewable = true;
    if (!keyboardGrab_) {
        const int result =
            XGrabKeyboard(display_, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        viewable = result != GrabNotViewable;
        if (result == GrabSuccess)
            keyboardGrab_.emplace(display_);
    }
    if (!pointerGrab_) {
        const int result = XGrabPointer(display_, window, False, POINTER_GRAB_MASK, GrabModeAsync,
                                        GrabModeAsync, None, None, CurrentTime);
        viewable = viewable && result != GrabNotViewable;
        if (result == GrabSuccess) {
            pointerGrab_.emplace(display_);
            if (!cursorVisible_)
                XChangeActivePointerGrab(display_, POINTER_GRAB_MASK, CurrentCursor(), CurrentTime);
        }
    }
    if (!viewable)
        grabPatience_ = Now() + GRAB_PATIENCE_MS;
    // The keys go where the focus is once the other program lets go: to us,
    // not to a window that the saver hides.
    if (viewable && !keyboardGrab_ && !previousFocus_) {
        ::Window focus = None;
        int revertTo = 0;
        XGetInputFocus(display_, &focus, &revertTo);
        previousFocus_ = focus;
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    }
    nextGrabTry_ = Now() + GRAB_RETRY_MS;
    if (!HoldsInput() && !grabsReported_ && Now() >= grabPatience_) {
        grabsReported_ = true;
        posix::Say("another program holds the keyboard or the mouse");
    }
}

void X11Screen::DropGrabs()
{
    unsent_ = true;
    keyboardGrab_.reset();
    pointerGrab_.reset();
}

void X11Screen::ReleaseInput()
{
    DropGrabs();
    if (previousFocus_)
        XSetInputFocus(display_, *previousFocus_, RevertToPointerRoot, CurrentTime);
    previousFocus_.reset();
    grabOwner_ = 0;
}

void X11Screen::DestroyWindow(WindowId id)
{
    unsent_ = true;
    if (grabOwner_ == id)
        ReleaseInput();
    windows_.erase(id);
}

void X11Screen::InvertSpans(WindowId id, std::span<const Span> spans)
{
    unsent_ = true;
    const auto it = windows_.find(id);
    if (it == windows_.end() || !it->second.visible || spans.empty())
        return;
    rectangles_.clear();
    for (const Span& s : spans)
        if (const auto run = OnTheWire(s.x0, s.y, s.x1, s.y + 1))
            rectangles_.push_back(*run);
    for (const Drawable drawable : {it->second.window.get(), it->second.picture.get()})
        XFillRectangles(display_, drawable, invertGC_.get(), rectangles_.data(),
                        int(rectangles_.size()));
}

void X11Screen::SetCursorVisible(bool visible)
{
    unsent_ = true;
    if (visible == cursorVisible_)
        return;
    cursorVisible_ = visible;
    for (const auto& [id, w] : windows_)
        XDefineCursor(display_, w.window.get(), CurrentCursor());
    if (pointerGrab_)
        XChangeActivePointerGrab(display_, POINTER_GRAB_MASK, CurrentCursor(), CurrentTime);
}

} // namespace screen::x11

namespace screen {

std::unique_ptr<ScreenBackend> OpenX11Screen(const char* name, std::string& error)
{
    XSetErrorHandler(x11::OnError);
    XSetIOErrorHandler(x11::OnIOError);
    // Xlib writes to its socket without asking the system to spare us the
    // signal, so a frame flushed to a server that has just died would end the
    // program by SIGPIPE, without a word; ignored, the write fails and the
    // loss is said like any other.
    std::signal(SIGPIPE, SIG_IGN);
    x11::Connection connection(XOpenDisplay(name));
    if (!connection) {
        error = std::string("cannot open display \"") + XDisplayName(name) + "\"";
        return nullptr;
    }
    return x11::X11Screen::Open(std::move(connection), error);
}

} // namespace screen
