// Other programs' top-level windows, looked up by title.

#include "platform/screen/x11/internal.h"

#include <algorithm>

namespace screen::x11 {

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

bool X11Screen::HasForeignWindow(std::string_view title)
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

} // namespace screen::x11
