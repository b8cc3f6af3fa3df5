#pragma once

// For tests on a real Wayland compositor: a private headless sway (or
// weston) in a temporary folder of the test's own, programs run on it, its
// screen read back through screencopy, keys and a pointer as a person would
// use them (wtype, and a virtual pointer of the test's own), and a window of
// another program's.

#include "platform/raster/picture.h"
#include "tests/support/ending_input.h"
#include "tests/support/process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct zwlr_screencopy_frame_v1;

namespace waylandtest {

// The size of sway's first output.
inline constexpr std::int32_t WIDTH = 1024;
inline constexpr std::int32_t HEIGHT = 768;

// A temporary folder, gone with everything in it when this is.
class Folder {
public:
    Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What a compositor's clients need to find it.
struct Socket {
    // As in $WAYLAND_DISPLAY: "wayland-N".
    std::string name;
    // As in $XDG_RUNTIME_DIR.
    std::filesystem::path runtimeDir;

    // A client's environment: this compositor, and no X server.
    test::Process::Environment Environment() const;
};

// A headless sway with one output, HEADLESS-1, of WIDTH x HEIGHT pixels
// showing a wallpaper. It runs as nobody, since sway refuses root, and
// nothing of it outlives this object.
class Sway {
public:
    // Waits until the wallpaper shows.
    explicit Sway(const raster::Picture& wallpaper);
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;
    ~Sway();

    const Socket& Where() const { return socket_; }
    test::Process::Environment Environment() const { return socket_.Environment(); }
    // The wallpaper as a file that swaybg reads.
    const std::filesystem::path& WallpaperFile() const { return wallpaper_; }

    // Runs swaymsg with these arguments and gives its output; throws if it
    // fails.
    std::string Message(const std::vector<std::string>& arguments) const;
    // Adds an output, which shows the wallpaper too, and gives its name.
    std::string CreateOutput() const;
    // Sets an output's mode and its place in the layout.
    void SetOutput(const std::string& name, int width, int height, int x, int y) const;

    // What an output shows, pixels as 0x00RRGGBB, with the cursor or
    // without it.
    enum class Cursor { Hidden, Shown };
    raster::Picture Screenshot(const std::string& output = "HEADLESS-1",
                               Cursor cursor = Cursor::Hidden) const;

    // Types a key, as named by xkbcommon ("q", "Escape", "F10"), with the
    // modifiers ("alt", "ctrl") held around it.
    void Type(const std::string& key, const std::vector<std::string>& modifiers = {}) const;

    // The compositor dies at once, as in a crash.
    void Kill();

    // swaylock, run as the session's user (nobody), in a plain colour
    // ("rrggbb"). Killing it, as the process's destructor does, unlocks.
    std::unique_ptr<test::Process> Lock(const std::string& colour) const;

private:
    // A command run as nobody, in the session's environment alone.
    std::vector<std::string> AsNobody(const std::vector<std::string>& command) const;

    Folder folder_;
    std::filesystem::path wallpaper_;
    std::unique_ptr<test::Process> process_;
    Socket socket_;
    std::string ipcSocket_;
};

// A weston, which has neither layer-shell nor screencopy.
class Weston {
public:
    // Headless, with no seat.
    Weston();
    // In a window of an X server, at its top left, width x height pixels,
    // with Xwayland: what is typed into that window reaches weston's seat.
    Weston(const std::string& hostDisplay, int width, int height);
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;
    // Ends weston, which then removes its X server's display and lock.
    ~Weston();

    const Socket& Where() const { return socket_; }
    // A client's environment: this compositor, and its Xwayland if it has
    // one.
    test::Process::Environment Environment() const;
    // As in $DISPLAY: ":N"; empty without Xwayland.
    const std::string& XwaylandDisplay() const { return xwayland_; }

private:
    // Starts weston with these options, and waits for its socket.
    void Start(const std::vector<std::string>& options, const std::string& hostDisplay);

    Folder folder_;
    std::unique_ptr<test::Process> process_;
    Socket socket_;
    std::string xwayland_;
};

// A pointer of the test's own on sway's seat (zwlr_virtual_pointer_v1).
// Each call returns once the compositor has handled it.
class Pointer {
public:
    // The layout's size, which absolute motion is relative to.
    Pointer(const Socket& socket, int layoutWidth = WIDTH, int layoutHeight = HEIGHT);
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
    ~Pointer();

    void MoveTo(int x, int y);
    void MoveBy(int dx, int dy);

    enum class Button { Left, Middle, Right };
    void Press(Button button, bool down);
    void Click(Button button);
    // Turns the wheel by notches: towards the user when positive, as Wayland
    // counts them.
    void Wheel(int notches);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    int layoutWidth_;
    int layoutHeight_;
};

// The first output's pixels, read by the test itself through screencopy:
// far quicker than a grim process, and stamped with the time the compositor
// showed them, for polling the screen and timing what appears on it.
class Screencopy {
public:
    explicit Screencopy(const Socket& socket);
    Screencopy(const Screencopy&) = delete;
    Screencopy& operator=(const Screencopy&) = delete;
    ~Screencopy();

    struct Shot {
        // Pixels as 0x00RRGGBB.
        raster::Picture picture;
        // When the compositor committed the frame these pixels are from.
        std::chrono::steady_clock::time_point shown;
    };
    // A region of the output, in its pixels, without the cursor, as the
    // output's next frame shows it.
    Shot Capture(const raster::Rect& region);
    // The whole output in its mode's pixels, as the compositor renders it:
    // not turned as the output shows it, and never scaled, whatever the
    // output's scale, as grim's pictures of a fractional one are.
    Shot CaptureMode();

private:
    Shot Take(zwlr_screencopy_frame_v1* capture);

    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// A small window of the test's own, as another program's (an xdg-shell
// toplevel with a title), shown on sway's workspace so that sway lists it to
// the clients that ask for other programs' windows; gone with this object.
class Toplevel {
public:
    // Returns once sway shows it and has no more to ask of it.
    Toplevel(const Socket& socket, const std::string& title);
    Toplevel(const Toplevel&) = delete;
    Toplevel& operator=(const Toplevel&) = delete;
    ~Toplevel();

private:
    struct Window;
    std::unique_ptr<Window> window_;
};

// A user's input on sway's seat: keys through wtype, the pointer through a
// virtual one of the test's own.
class SeatInput : public test::UserInput {
public:
    SeatInput(const Sway& sway, Pointer& pointer) : sway_(sway), pointer_(pointer) {}

    void Type(test::Key key) override;
    void TypeWithAlt(test::Key key) override;
    void Click(test::Button button) override;
    void Wheel(bool away) override;
    void Move() override;
    // Nothing: sway shows the cursor while a button is down, and a saver
    // started then would keep it in its picture of the screen, so buttons
    // held from before are for the other screens' tests.
    void Hold(test::Button, bool) override {}
    // A key held is let go after a while of its own, as wtype cannot be told
    // when: holding returns once the key is down, letting go once it is up.
    void Hold(test::Key key, bool down) override;
    // Whether every key held is still down; false if one was let go before
    // its time.
    bool KeysStillHeld() const;
    // How long a key is held from now on.
    void HoldKeysFor(std::chrono::milliseconds time) { holdTime_ = time; }

private:
    const Sway& sway_;
    Pointer& pointer_;
    std::chrono::milliseconds holdTime_{3'000};
    std::vector<std::unique_ptr<test::Process>> holders_;
};

} // namespace waylandtest
