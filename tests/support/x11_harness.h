#pragma once

// For tests on a real X server: a private Xvfb, programs run on it, and a
// connection of the test's own that sees the screen and types, clicks and
// moves the mouse as a person would (through XTest).

#include "platform/raster/picture.h"
#include "tests/support/ending_input.h"
#include "tests/support/process.h"

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace x11test {

// A private X server with one 24-bit screen, on a display number that no one
// else uses.
class Server {
public:
    // Xvfb's options may add to ours, as -extension RANDR takes one away.
    explicit Server(int width = 640, int height = 480,
                    const std::vector<std::string>& options = {});

    // As in $DISPLAY: ":N".
    const std::string& Name() const { return name_; }
    // The server dies at once, as in a crash.
    void Kill();
    // The server stops answering, as a hung one does, and answers again.
    void Pause();
    void Resume();

private:
    test::Process process_;
    std::string name_;
};

// A connection of the test's own to a server.
class Client {
public:
    explicit Client(const std::string& display);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    ::Display* Get() const { return display_; }
    ::Window Root() const { return DefaultRootWindow(display_); }

    // Makes picture the desktop: the root window's background, and the
    // wallpaper that compositing managers paint (_XROOTPMAP_ID).
    void SetDesktop(const raster::Picture& picture);
    // What the screen shows, pixels as 0x00RRGGBB.
    raster::Picture Screenshot() const;

    void Key(KeySym key, bool down);
    void Type(KeySym key);
    void Button(unsigned button, bool down);
    void Click(unsigned button);
    void MoveTo(int x, int y);

    // RandR, as xrandr does it. Adds a mode of this size to the screen's one
    // output (--newmode, --addmode).
    void AddMode(int width, int height);
    // Resizes the screen to one of its modes (-s).
    void SetScreenSize(int width, int height);
    // Defines a monitor (--setmonitor): on the screen's output, whose own
    // monitor it replaces, or on none.
    void SetMonitor(const char* name, const XRectangle& area, bool primary, bool onOutput);
    void DeleteMonitor(const char* name);

    // Whether the cursor shows no pixel at all.
    bool CursorInvisible() const;
    // The title of the uppermost mapped window on the screen; empty if there
    // is none.
    std::string TopWindowTitle() const;
    // Where the uppermost mapped window lies on the root window; nothing if
    // there is none.
    std::optional<XRectangle> TopWindowArea() const;
    // Where the viewable window of this title lies on the root window, be
    // it the root's child or in a window manager's frame; nothing if none
    // shows.
    std::optional<XRectangle> ShownWindowArea(const std::string& title) const;
    // A window of this connection's, mapped unless said otherwise.
    ::Window CreateWindow(::Window parent, int x, int y, int width, int height,
                          bool overrideRedirect = false, bool map = true);

private:
    ::Display* display_;
    // The desktop's picture on the server, kept for the wallpaper property.
    Pixmap desktop_ = None;
};

// A user's input through a client's XTest: the pointer moves on along a row
// from where it starts, 10 pixels a move. A key held down does not repeat.
class ClientInput : public test::UserInput {
public:
    ClientInput(Client& client, int x, int y);

    void Type(test::Key key) override;
    void TypeWithAlt(test::Key key) override;
    void Click(test::Button button) override;
    void Wheel(bool away) override;
    void Move() override;
    void Hold(test::Key key, bool down) override;
    void Hold(test::Button button, bool down) override;

    // Where the pointer is: (x, y) as the probe prints it.
    std::string Where() const;

private:
    Client& client_;
    int x_;
    int y_;
};

} // namespace x11test
