// Titles on the X server: other programs' top-level windows, looked up by
// title, and our claim of a title, held as the ICCCM has managers hold what
// they manage: by owning a selection named after it on our screen.

#include "platform/screen/x11/internal.h"

#include <algorithm>

namespace screen::x11 {
namespace {

// While it lives, no other client's request is carried out: what we look at
// cannot change before we act on it.
class ServerGrab {
public:
    explicit ServerGrab(::Display* display) : display_(display) { XGrabServer(display_); }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;
    ~ServerGrab()
    {
        XUngrabServer(display_);
        XFlush(display_);
    }

private:
    ::Display* display_;
};

} // namespace

bool X11Screen::IsOurs(::Window window) const
{
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](const auto& w) { return w.second.window.get() == window; });
}

std::vector<::Window> X11Screen::Children(::Window window) const
{
    ::Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count))
        return {};
    const std::unique_ptr<::Window, XFreer> owner(children);
    return std::vector<::Window>(children, children + count);
}

std::optional<std::string> X11Screen::TextProperty(::Window window, Atom property, Atom type,
                                                   std::size_t length) const
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // One 32-bit unit more than length asks for: a longer value is seen as
    // such without reading all of it.
    if (XGetWindowProperty(display_, window, property, 0, long(length / 4 + 1), False, type,
                           &actualType, &format, &count, &remaining, &data) != Success)
        return std::nullopt;
    const std::unique_ptr<unsigned char, XFreer> owner(data);
    if (!data || format != 8 || remaining != 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data), count);
}

bool X11Screen::HasTitle(::Window window, std::string_view title) const
{
    return TextProperty(window, XA_WM_NAME, AnyPropertyType, title.size()) == title ||
           TextProperty(window, netWmName_, utf8String_, title.size()) == title;
}

bool X11Screen::HasForeignWindow(std::string_view title) const
{
    for (const ::Window window : Children(root_)) {
        if (IsOurs(window))
            continue;
        if (HasTitle(window, title))
            return true;
        // A window manager puts each client window into a frame of its own.
        for (const ::Window child : Children(window))
            if (HasTitle(child, title))
                return true;
    }
    return false;
}

Time X11Screen::ServerTime(::Window window)
{
    // The selection is taken at a time of the server's, not at
    // CurrentTime: a property change of ours tells it.
    static const unsigned char NOTHING = 0;
    XSelectInput(display_, window, PropertyChangeMask);
    XChangeProperty(display_, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &NOTHING, 0);
    XEvent event;
    XWindowEvent(display_, window, PropertyChangeMask, &event);
    XSelectInput(display_, window, NoEventMask);
    return event.xproperty.time;
}

bool X11Screen::ClaimTitle(std::string_view title)
{
    if (claims_.contains(title))
        return true;
    const std::string name = std::string(title) + "_S" + std::to_string(screen_);
    const Atom selection = XInternAtom(display_, name.c_str(), False);

    // The selection's owner: a window of no size that no one sees, made
    // before the grab, so that it is never taken for another's.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const unsigned long request = NextRequest(display_);
    const ::Window created =
        XCreateWindow(display_, root_, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                      CWOverrideRedirect, &attributes);
    XSync(display_, False);
    // A server that makes no window for the claim makes none for the saver
    // either, and that failure gets its own line.
    if (StateOf(display_).refusedWindow == request)
        return true;
    OwnedWindow owner(display_, created);
    const Time time = ServerTime(owner.get());

    {
        const ServerGrab grab(display_);
        if (XGetSelectionOwner(display_, selection) != None || HasForeignWindow(title))
            return false;
        XSetSelectionOwner(display_, selection, owner.get(), time);
    }
    // A time older than the current owner's would have been refused.
    if (XGetSelectionOwner(display_, selection) != owner.get())
        return false;

    // Clients that wait for a manager of this selection learn of us.
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root_;
    announce.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = long(time);
    announce.xclient.data.l[1] = long(selection);
    announce.xclient.data.l[2] = long(owner.get());
    XSendEvent(display_, root_, False, StructureNotifyMask, &announce);
    XFlush(display_);
    claims_.emplace(title, std::move(owner));
    return true;
}

} // namespace screen::x11
