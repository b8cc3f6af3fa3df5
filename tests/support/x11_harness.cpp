/*
 * Starts a private Xvfb and drives it through a connection of the test's own. Server launches the
 * process and learns its display number from the first line Xvfb writes. Client opens that display
 * and checks for XTest and XFixes; it then sets the desktop, reads the screen back, fakes keys,
 * buttons and motion, inspects windows and the cursor, and reconfigures RandR. ClientInput turns
 * the abstract test keys and buttons into Client's XTest calls and keeps the pointer's position
 * itself. Client's calls that change the server end with XSync, so each request has been handled
 * before the test goes on.
 */
#include "tests/support/x11_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <csignal>
#include <memory>
#include <stdexcept>

namespace x11test {
namespace {

// Deleter for memory that Xlib and XFixes hand out: the cursor image, window lists and window
// names.
struct XFreer {
    void operator()(void* data) const { XFree(data); }
};

// Screen resources need RandR's own free function rather than XFree.
struct ResourcesFreer {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};

// XDestroyImage frees both the image and the pixel data that XGetImage allocated for it.
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// For example, 640, 480 and no options give "Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp
// -noreset". With -displayfd 1, Xvfb picks a free display number and writes it to its standard
// output, which the constructor reads.
std::vector<std::string> XvfbCommand(int width, int height, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "1", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp",
                                     // The desktop picture must survive the last client's leaving.
                                     "-noreset"};
    // The caller's options follow ours.
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

} // namespace

// The first line Xvfb prints is its display number; an empty optional means none came, and the
// start counts as failed with whatever the process wrote as errors.
Server::Server(int width, int height, const std::vector<std::string>& options)
    : process_(XvfbCommand(width, height, options))
{
    // The server writes its display number when it accepts connections.
    const std::optional<std::string> number = process_.ReadLine();
    if (!number)
        throw std::runtime_error("Xvfb did not start: " + process_.Errors());
    // For example, "1" becomes ":1".
    name_ = ":" + *number;
}

// SIGKILL cannot be caught, so the server gets no chance to clean up; waiting afterwards means
// Kill returns only once the process has exited.
void Server::Kill()
{
    process_.Signal(SIGKILL);
    process_.WaitForExit();
}

// SIGSTOP cannot be ignored; requests queue unanswered until Resume sends SIGCONT, so a client's
// XSync meanwhile blocks.
void Server::Pause()
{
    process_.Signal(SIGSTOP);
}

void Server::Resume()
{
    process_.Signal(SIGCONT);
}

// XOpenDisplay returns null when it cannot connect.
Client::Client(const std::string& display) : display_(XOpenDisplay(display.c_str()))
{
    if (!display_)
        throw std::runtime_error("cannot open display " + display);
    // The event, error and version outputs are only needed by the calls' signatures and are not
    // used.
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor) ||
        !XFixesQueryExtension(display_, &event, &error))
        throw std::runtime_error("the server lacks XTest or XFixes");
}

Client::~Client()
{
    XCloseDisplay(display_);
}

// The picture's own memory is wrapped in an XImage without copying, uploaded into a new pixmap of
// the screen's default depth, and then made both the root background and the _XROOTPMAP_ID
// wallpaper.
void Client::SetDesktop(const raster::Picture& picture)
{
    const int screen = DefaultScreen(display_);
    const Pixmap pixmap =
        XCreatePixmap(display_, Root(), unsigned(picture.Width()), unsigned(picture.Height()),
                      unsigned(DefaultDepth(display_, screen)));
    // Built on the stack around the picture's pixels, so it must not be passed to XDestroyImage.
    XImage image{};
    image.width = picture.Width();
    image.height = picture.Height();
    image.format = ZPixmap;
    // XPutImage only reads data, so casting away const does not change the picture.
    image.data = const_cast<char*>(reinterpret_cast<const char*>(picture.Row(0)));
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = DefaultDepth(display_, screen);
    // Rows are taken as packed with no padding, 4 bytes a pixel: width 640 gives 2560 bytes a
    // line, starting at Row(0).
    image.bytes_per_line = picture.Width() * 4;
    image.bits_per_pixel = 32;
    // The masks read each 32-bit pixel as 0x00RRGGBB, the same layout that Screenshot returns.
    image.red_mask = 0xFF0000;
    image.green_mask = 0x00FF00;
    image.blue_mask = 0x0000FF;
    // XInitImage fills in the image's function pointers and returns 0 if the fields disagree.
    if (!XInitImage(&image))
        throw std::runtime_error("XInitImage refused a 32-bit picture");
    XPutImage(display_, pixmap, DefaultGC(display_, screen), &image, 0, 0, 0, 0,
              unsigned(picture.Width()), unsigned(picture.Height()));
    XSetWindowBackgroundPixmap(display_, Root(), pixmap);
    // Xlib reads format-32 property data as longs, which a Pixmap id is, so one item passes the
    // id.
    XChangeProperty(display_, Root(), XInternAtom(display_, "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pixmap), 1);
    // The old pixmap is freed only after the new one has replaced it as both background and
    // property.
    if (desktop_ != None)
        XFreePixmap(display_, desktop_);
    desktop_ = pixmap;
    // Clearing repaints the root with its new background, and the sync makes a following
    // screenshot see it.
    XClearWindow(display_, Root());
    XSync(display_, False);
}

raster::Picture Client::Screenshot() const
{
    // The root's size as the server has it now: Xlib's own only follows
    // RandR's changes for a connection that asks for their events.
    ::Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // The returned root, position, border and depth are not used; only the width and height
    // matter.
    if (!XGetGeometry(display_, Root(), &root, &x, &y, &width, &height, &border, &depth))
        throw std::runtime_error("XGetGeometry failed on the root window");
    // XGetImage returns null on failure; the deleter frees the image on every exit.
    const std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display_, Root(), 0, 0, width, height, AllPlanes, ZPixmap));
    if (!image)
        throw std::runtime_error("XGetImage failed");
    raster::Picture picture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    // XGetPixel handles the server's byte order and depth, and masking off the top byte keeps
    // every pixel as 0x00RRGGBB.
    for (y = 0; y < picture.Height(); ++y)
        for (x = 0; x < picture.Width(); ++x)
            picture.At(x, y) = std::uint32_t(XGetPixel(image.get(), x, y)) & 0xFFFFFF;
    return picture;
}

void Client::Key(KeySym key, bool down)
{
    // The keysym is looked up in the server's keyboard map, and 0 means no key produces it.
    const KeyCode code = XKeysymToKeycode(display_, key);
    if (code == 0)
        throw std::runtime_error("no key for keysym " + std::to_string(key));
    // CurrentTime makes the fake event happen now; the sync that follows lets the server process
    // it before the test's next step.
    XTestFakeKeyEvent(display_, code, down, CurrentTime);
    XSync(display_, False);
}

// A press followed by a release.
void Client::Type(KeySym key)
{
    Key(key, true);
    Key(key, false);
}

// X button numbers: 1 is left, 2 middle, 3 right, and 4 and 5 the wheel.
void Client::Button(unsigned button, bool down)
{
    XTestFakeButtonEvent(display_, button, down, CurrentTime);
    XSync(display_, False);
}

void Client::Click(unsigned button)
{
    Button(button, true);
    Button(button, false);
}

void Client::MoveTo(int x, int y)
{
    // Absolute coordinates on the default screen's root.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
}

namespace {

// F10 breaks out to the final return, so there is no default case and every enumerator is named;
// any other value also gives XK_F10.
KeySym SymOf(test::Key key)
{
    switch (key) {
    case test::Key::A:
        return XK_a;
    case test::Key::Q:
        return XK_q;
    case test::Key::X:
        return XK_x;
    case test::Key::Escape:
        return XK_Escape;
    case test::Key::Alt:
        return XK_Alt_L;
    case test::Key::F10:
        break;
    }
    return XK_F10;
}

// Right breaks out to Button3, which any other value also gets.
unsigned ButtonOf(test::Button button)
{
    switch (button) {
    case test::Button::Left:
        return Button1;
    case test::Button::Middle:
        return Button2;
    case test::Button::Right:
        break;
    }
    return Button3;
}

} // namespace

ClientInput::ClientInput(Client& client, int x, int y) : client_(client), x_(x), y_(y)
{
    // The pointer goes to the starting place at once, so the first Move is 10 pixels from a known
    // point.
    client_.MoveTo(x_, y_);
}

void ClientInput::Type(test::Key key)
{
    client_.Type(SymOf(key));
}

void ClientInput::TypeWithAlt(test::Key key)
{
    // Alt stays down around the key's press and release, forming a chord.
    client_.Key(XK_Alt_L, true);
    client_.Type(SymOf(key));
    client_.Key(XK_Alt_L, false);
}

void ClientInput::Click(test::Button button)
{
    client_.Click(ButtonOf(button));
}

void ClientInput::Wheel(bool away)
{
    // X11's wheel is buttons: 4 turns it away from the user, 5 towards.
    client_.Click(away ? Button4 : Button5);
}

// From (100, 50), the first call goes to (110, 50); x_ is updated before MoveTo reads it.
void ClientInput::Move()
{
    // To a new place, or the server reports no motion.
    client_.MoveTo(x_ += 10, y_);
}

void ClientInput::Hold(test::Key key, bool down)
{
    // A repeat would be a press.
    if (down)
        XAutoRepeatOff(client_.Get());
    // XAutoRepeatOff is a setting for the whole keyboard, not this key; it reaches the server with
    // the XSync inside Key.
    client_.Key(SymOf(key), down);
}

void ClientInput::Hold(test::Button button, bool down)
{
    client_.Button(ButtonOf(button), down);
}

std::string ClientInput::Where() const
{
    // For example "110 50".
    return std::to_string(x_) + " " + std::to_string(y_);
}

bool Client::CursorInvisible() const
{
    // The unique_ptr frees the image on every exit; a null result means the request failed.
    const std::unique_ptr<XFixesCursorImage, XFreer> cursor(XFixesGetCursorImage(display_));
    if (!cursor)
        throw std::runtime_error("XFixesGetCursorImage failed");
    // Widening to size_t keeps the product of two 16-bit sizes from overflowing int.
    const std::size_t pixels = std::size_t(cursor->width) * cursor->height;
    // Each pixel is ARGB with alpha in bits 24 to 31; any nonzero alpha means something shows, and
    // a 0x0 cursor counts as invisible.
    for (std::size_t i = 0; i < pixels; ++i)
        if ((cursor->pixels[i] >> 24) != 0)
            return false;
    return true;
}

std::string Client::TopWindowTitle() const
{
    ::Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    // XQueryTree lists the root's children from bottom to top, so walking backwards meets the
    // uppermost first.
    if (!XQueryTree(display_, Root(), &root, &parent, &children, &count))
        return {};
    // unique_ptr skips the deleter when no list came back.
    const std::unique_ptr<::Window, XFreer> owner(children);
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        // XFetchName leaves name null for a window without WM_NAME, which gives an empty title;
        // the first viewable window ends the search either way.
        XFetchName(display_, children[i], &name);
        const std::unique_ptr<char, XFreer> nameOwner(name);
        return name ? name : "";
    }
    return {};
}

// Searches two levels: each child of the root and that child's own children, the children before
// the top window, so a client inside a window manager's frame is found as well as an unframed one.
// Root children are visited bottom to top, so with two windows of the same title, the lowest one
// wins.
std::optional<XRectangle> Client::ShownWindowArea(const std::string& title) const
{
    // Copies the list into a vector so the Xlib list is freed before returning; a failed query
    // gives an empty list.
    const auto children = [&](::Window window) {
        ::Window root = None, parent = None, *listed = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &listed, &count))
            return std::vector<::Window>();
        const std::unique_ptr<::Window, XFreer> owner(listed);
        return std::vector<::Window>(listed, listed + count);
    };
    for (const ::Window top : children(Root())) {
        std::vector<::Window> candidates = children(top);
        candidates.push_back(top);
        for (const ::Window window : candidates) {
            XWindowAttributes a;
            char* name = nullptr;
            if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable ||
                !XFetchName(display_, window, &name))
                continue;
            const std::unique_ptr<char, XFreer> nameOwner(name);
            int x = 0, y = 0;
            ::Window child = None;
            // Titles must match exactly. A framed window's x and y are relative to its frame, so
            // its origin is translated to root coordinates.
            if (name == title &&
                XTranslateCoordinates(display_, window, Root(), 0, 0, &x, &y, &child))
                return XRectangle{short(x), short(y), static_cast<unsigned short>(a.width),
                                  static_cast<unsigned short>(a.height)};
        }
    }
    return std::nullopt;
}

// The root's children are scanned from the top down as in TopWindowTitle; their x and y are
// relative to the root, and the border is not included.
std::optional<XRectangle> Client::TopWindowArea() const
{
    ::Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, Root(), &root, &parent, &children, &count))
        return std::nullopt;
    const std::unique_ptr<::Window, XFreer> owner(children);
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
            return XRectangle{short(a.x), short(a.y), static_cast<unsigned short>(a.width),
                              static_cast<unsigned short>(a.height)};
    }
    return std::nullopt;
}

void Client::AddMode(int width, int height)
{
    // The Current variant returns the server's present configuration without asking it to probe
    // outputs again.
    const std::unique_ptr<XRRScreenResources, ResourcesFreer> resources(
        XRRGetScreenResourcesCurrent(display_, Root()));
    if (!resources || resources->noutput < 1)
        throw std::runtime_error("the server has no RandR output");
    // Names the mode like xrandr does, for example "800x600"; only size and name are set, and the
    // other fields stay zero.
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo mode{};
    mode.width = unsigned(width);
    mode.height = unsigned(height);
    mode.name = name.data();
    mode.nameLength = unsigned(name.size());
    // The mode is created on the screen and then attached to the first output, which is what lets
    // SetScreenSize find its size among the screen's sizes.
    XRRAddOutputMode(display_, resources->outputs[0], XRRCreateMode(display_, Root(), &mode));
    XSync(display_, False);
}

// Uses the RandR 1.0 size list: the index of an exact width and height match is what
// XRRSetScreenConfig takes.
void Client::SetScreenSize(int width, int height)
{
    const std::unique_ptr<XRRScreenConfiguration, void (*)(XRRScreenConfiguration*)> config(
        XRRGetScreenInfo(display_, Root()), XRRFreeScreenConfigInfo);
    int count = 0;
    const XRRScreenSize* sizes = XRRConfigSizes(config.get(), &count);
    for (int i = 0; i < count; ++i)
        if (sizes[i].width == width && sizes[i].height == height) {
            if (XRRSetScreenConfig(display_, config.get(), Root(), i, RR_Rotate_0, CurrentTime) !=
                Success)
                throw std::runtime_error("the server refused size " + std::to_string(width) + "x" +
                                         std::to_string(height));
            XSync(display_, False);
            return;
        }
    // Reached only when no size matches exactly.
    throw std::runtime_error("the screen has no mode " + std::to_string(width) + "x" +
                             std::to_string(height));
}

void Client::SetMonitor(const char* name, const XRectangle& area, bool primary, bool onOutput)
{
    const std::unique_ptr<XRRScreenResources, ResourcesFreer> resources(
        XRRGetScreenResourcesCurrent(display_, Root()));
    // One output slot is allocated when the monitor is tied to an output, none otherwise.
    const std::unique_ptr<XRRMonitorInfo, void (*)(XRRMonitorInfo*)> monitor(
        XRRAllocateMonitor(display_, onOutput ? 1 : 0), XRRFreeMonitors);
    // A monitor on an output needs the first output to exist.
    if (!resources || !monitor || (onOutput && resources->noutput < 1))
        throw std::runtime_error("cannot make a RandR monitor");
    monitor->name = XInternAtom(display_, name, False);
    // Only the fields below are set: the rest is not cleared for us.
    monitor->primary = primary;
    monitor->automatic = False;
    monitor->x = area.x;
    monitor->y = area.y;
    monitor->width = area.width;
    monitor->height = area.height;
    // About 96 pixels an inch, as xrandr's examples.
    monitor->mwidth = area.width * 254 / 960;
    monitor->mheight = area.height * 254 / 960;
    if (onOutput)
        monitor->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display_, Root(), monitor.get());
    XSync(display_, False);
}

void Client::DeleteMonitor(const char* name)
{
    // With False, XInternAtom creates the atom when the name has none yet.
    XRRDeleteMonitor(display_, Root(), XInternAtom(display_, name, False));
    XSync(display_, False);
}

::Window Client::CreateWindow(::Window parent, int x, int y, int width, int height,
                              bool overrideRedirect, bool map)
{
    // override_redirect keeps a window manager from framing or placing the window; the black
    // background is what a screenshot shows of it.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    const ::Window window =
        XCreateWindow(display_, parent, x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (map)
        XMapWindow(display_, window);
    // The sync makes the window exist on the server before another connection looks for it.
    XSync(display_, False);
    return window;
}

} // namespace x11test
