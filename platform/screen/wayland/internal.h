#pragma once

// What the files of the Wayland screen share: libwayland, ownership of what
// the compositor hands out, and the screen's class. Included by these files
// alone.

#include "platform/raster/picture.h"
#include "platform/screen/dbus/desktop_picture.h"
#include "platform/screen/posix/clock.h"
#include "platform/screen/screen_backend.h"
#include "platform/screen/wayland/double_buffer.h"

#include <keyboard-shortcuts-inhibit-unstable-v1-client.h>
#include <viewporter-client.h>
#include <wayland-client.h>
#include <wlr-foreign-toplevel-management-unstable-v1-client.h>
#include <wlr-input-inhibitor-unstable-v1-client.h>
#include <wlr-layer-shell-unstable-v1-client.h>
#include <wlr-screencopy-unstable-v1-client.h>
#include <xdg-output-unstable-v1-client.h>
#include <xdg-shell-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace screen::wayland {

// libwayland's destructors are static inline functions: each type's is
// named here, for ownership by Owned.
inline void Destroy(wl_display* p)
{
    wl_display_disconnect(p);
}
inline void Destroy(wl_registry* p)
{
    wl_registry_destroy(p);
}
inline void Destroy(wl_callback* p)
{
    wl_callback_destroy(p);
}
inline void Destroy(wl_compositor* p)
{
    wl_compositor_destroy(p);
}
inline void Destroy(wl_shm* p)
{
    wl_shm_destroy(p);
}
inline void Destroy(wl_shm_pool* p)
{
    wl_shm_pool_destroy(p);
}
inline void Destroy(wl_surface* p)
{
    wl_surface_destroy(p);
}
inline void Destroy(wl_buffer* p)
{
    wl_buffer_destroy(p);
}
inline void Destroy(zwlr_layer_shell_v1* p)
{
    zwlr_layer_shell_v1_destroy(p);
}
inline void Destroy(zwlr_layer_surface_v1* p)
{
    zwlr_layer_surface_v1_destroy(p);
}
inline void Destroy(zwlr_screencopy_manager_v1* p)
{
    zwlr_screencopy_manager_v1_destroy(p);
}
inline void Destroy(zwlr_screencopy_frame_v1* p)
{
    zwlr_screencopy_frame_v1_destroy(p);
}
inline void Destroy(zwlr_foreign_toplevel_manager_v1* p)
{
    zwlr_foreign_toplevel_manager_v1_destroy(p);
}
inline void Destroy(zwlr_foreign_toplevel_handle_v1* p)
{
    zwlr_foreign_toplevel_handle_v1_destroy(p);
}
inline void Destroy(zwlr_input_inhibit_manager_v1* p)
{
    zwlr_input_inhibit_manager_v1_destroy(p);
}
inline void Destroy(zwlr_input_inhibitor_v1* p)
{
    zwlr_input_inhibitor_v1_destroy(p);
}
inline void Destroy(zxdg_output_manager_v1* p)
{
    zxdg_output_manager_v1_destroy(p);
}
inline void Destroy(zxdg_output_v1* p)
{
    zxdg_output_v1_destroy(p);
}
inline void Destroy(wp_viewporter* p)
{
    wp_viewporter_destroy(p);
}
inline void Destroy(wp_viewport* p)
{
    wp_viewport_destroy(p);
}
inline void Destroy(xdg_wm_base* p)
{
    xdg_wm_base_destroy(p);
}
inline void Destroy(xdg_surface* p)
{
    xdg_surface_destroy(p);
}
inline void Destroy(xdg_toplevel* p)
{
    xdg_toplevel_destroy(p);
}
inline void Destroy(zwp_keyboard_shortcuts_inhibit_manager_v1* p)
{
    zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(p);
}
inline void Destroy(zwp_keyboard_shortcuts_inhibitor_v1* p)
{
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(p);
}
inline void Destroy(xkb_context* p)
{
    xkb_context_unref(p);
}
inline void Destroy(xkb_keymap* p)
{
    xkb_keymap_unref(p);
}
inline void Destroy(xkb_state* p)
{
    xkb_state_unref(p);
}
// Outputs, seats and their devices are released with the request that says
// so to the compositor, where it knows that request.
void Destroy(wl_output* output);
void Destroy(wl_seat* seat);
void Destroy(wl_keyboard* keyboard);
void Destroy(wl_pointer* pointer);

struct Destroyer {
    template <typename T> void operator()(T* object) const { Destroy(object); }
};
template <typename T> using Owned = std::unique_ptr<T, Destroyer>;

using Display = Owned<wl_display>;
using Registry = Owned<wl_registry>;
using Compositor = Owned<wl_compositor>;
using Shm = Owned<wl_shm>;
using Surface = Owned<wl_surface>;
using Buffer = Owned<wl_buffer>;
using LayerShell = Owned<zwlr_layer_shell_v1>;
using LayerSurface = Owned<zwlr_layer_surface_v1>;
using ScreencopyManager = Owned<zwlr_screencopy_manager_v1>;
using ScreencopyFrame = Owned<zwlr_screencopy_frame_v1>;
using ToplevelManager = Owned<zwlr_foreign_toplevel_manager_v1>;
using ToplevelHandle = Owned<zwlr_foreign_toplevel_handle_v1>;
using Output = Owned<wl_output>;
using OutputManager = Owned<zxdg_output_manager_v1>;
using OutputPlace = Owned<zxdg_output_v1>;
using Viewporter = Owned<wp_viewporter>;
using Viewport = Owned<wp_viewport>;
using WmBase = Owned<xdg_wm_base>;
using XdgSurface = Owned<xdg_surface>;
using XdgToplevel = Owned<xdg_toplevel>;
using ShortcutsInhibitManager = Owned<zwp_keyboard_shortcuts_inhibit_manager_v1>;
using ShortcutsInhibitor = Owned<zwp_keyboard_shortcuts_inhibitor_v1>;
using Seat = Owned<wl_seat>;
using Keyboard = Owned<wl_keyboard>;
using Pointer = Owned<wl_pointer>;
using XkbContext = Owned<xkb_context>;
using XkbKeymap = Owned<xkb_keymap>;
using XkbState = Owned<xkb_state>;

// A file descriptor of ours.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Pixels shared with the compositor: XRGB8888, rows top to bottom, with no
// gap between them.
class SharedPixels {
public:
    // Null when the memory cannot be had, which Failure() says why.
    SharedPixels(wl_shm* shm, std::int32_t width, std::int32_t height);
    SharedPixels(const SharedPixels&) = delete;
    SharedPixels& operator=(const SharedPixels&) = delete;
    ~SharedPixels();

    explicit operator bool() const { return buffer_ != nullptr; }
    wl_buffer* Get() const { return buffer_.get(); }
    // The same pixels in another format of four bytes a pixel, for the
    // compositor to write.
    Buffer As(std::uint32_t format) const;
    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    std::uint32_t* Row(std::int32_t y) const { return pixels_ + std::ptrdiff_t(y) * width_; }
    PixelView View() const { return {pixels_, width_, height_, width_}; }
    const std::string& Failure() const { return failure_; }

private:
    std::int32_t width_, height_;
    std::string failure_;
    std::size_t size_ = 0;
    std::uint32_t* pixels_ = nullptr;
    Owned<wl_shm_pool> pool_;
    Buffer buffer_;
};

// The lock file that tells other copies of the program on this display that
// one of them holds a title (instance.cpp).
class TitleLock {
public:
    // Null when another process holds it (heldElsewhere is then true), or
    // when there is nowhere to keep it.
    static std::unique_ptr<TitleLock> Take(const std::string& path, bool& heldElsewhere);
    ~TitleLock();

private:
    TitleLock(std::string path, FileDescriptor file);
    std::string path_;
    FileDescriptor file_;
};

class WaylandScreen final : public ScreenBackend {
public:
    WaylandScreen(Display display, std::string displayName);
    ~WaylandScreen() override;

    // What became of a wait for the compositor's answer.
    enum class Answer {
        Given,
        NotGiven,    // not in the time allowed: the compositor does not answer
        Interrupted, // a termination signal came first
    };
    // Binds the compositor's globals and learns its outputs.
    Answer LearnGlobals();

    // What the compositor lacks of what this screen needs, empty if nothing.
    std::string Missing() const;
    // Why the output chosen cannot be covered, empty if it can.
    std::string Uncoverable() const;

    std::int32_t Width() override { return ScreenSize().first; }
    std::int32_t Height() override { return ScreenSize().second; }
    bool CreateWindow(WindowId id, const Rect& rect, std::string_view title, bool topmost) override;
    void ShowWindow(WindowId id, bool visible) override;
    void MoveWindow(WindowId id, const Rect& rect) override;
    void DestroyWindow(WindowId id) override;
    void InvertSpans(WindowId id, std::span<const Span> spans) override;
    void SetCursorVisible(bool visible) override;
    bool ClaimTitle(std::string_view title) override;
    std::int64_t Now() override { return posix::MonotonicMilliseconds(); }
    bool Wait(std::optional<std::int64_t> deadline, InputSink& sink) override;

    // Ends the process: the compositor is gone.
    [[noreturn]] void Lost();
    // Whether a locker holds the session, as far as the compositor lets a
    // client see it (session_lock.cpp).
    bool SessionLocked() const;
    // Ends the process with status 0, saying so in one line: the locker's
    // screen is to show, not ours.
    [[noreturn]] void YieldToLocker();
    // Says why the screen cannot go on, once, and ends the program in order:
    // Wait returns false from now on.
    void Fail(std::string_view reason);

    struct OutputState {
        WaylandScreen* screen;
        std::uint32_t name;
        Output output;
        OutputPlace place;
        std::int32_t x = 0, y = 0;          // in the compositor's layout
        std::int32_t width = 0, height = 0; // of the current mode, in pixels
        // How the picture of the mode is turned to show: an enum
        // wl_output_transform.
        std::int32_t transform = 0;
        std::int32_t scale = 1;
        // Its size in the layout, where the compositor tells it: with a
        // fractional scale, the mode's pixels over it are the scale.
        std::int32_t logicalWidth = 0, logicalHeight = 0;
        // Its name, where the compositor tells it: the desktop's service
        // takes an output by it.
        std::string label;
    };
    // After the compositor has told all that changed of an output.
    void OutputDone(const OutputState& o);

    struct SeatState {
        WaylandScreen* screen;
        Seat seat;
        Keyboard keyboard;
        Pointer pointer;
        XkbKeymap keymap;
        XkbState keys;
        // Its keyboard left our surface for another.
        bool focusElsewhere = false;
        // The surface of ours under the pointer, and the serial of its entry.
        wl_surface* pointerFocus = nullptr;
        std::uint32_t enterSerial = 0;
        // Where the pointer was last seen over a surface of ours, remembered
        // while it is away.
        wl_surface* pointerSeenOn = nullptr;
        double pointerX = 0, pointerY = 0;
    };

    struct Toplevel {
        WaylandScreen* screen;
        ToplevelHandle handle;
        std::string pendingTitle;
        std::string title;
    };

private:
    struct WindowState {
        Rect rect;
        std::string title;
        bool visible = false;
        // While shown:
        Surface surface;
        // Its role: a layer surface, or on GNOME a full-screen toplevel that
        // keeps the desktop's shortcuts to itself.
        LayerSurface layer;
        XdgSurface xdgSurface;
        XdgToplevel toplevel;
        std::vector<ShortcutsInhibitor> inhibitors;
        bool configured = false;
        // The compositor took it from its output.
        bool closed = false;
        // Its size as the compositor last gave it, in the output's logical
        // units, and the size its pixels are shown over: the same once the
        // window has been placed for the output as it is now.
        std::int32_t logicalWidth = 0, logicalHeight = 0;
        std::int32_t shownWidth = 0, shownHeight = 0;
        Viewport viewport;
        // The screen's size when the window was last placed on it.
        std::pair<std::int32_t, std::int32_t> placedOn;
        // The picture, in two buffers shared with the compositor.
        std::array<std::unique_ptr<SharedPixels>, DoubleBuffer::COUNT> pixels;
        DoubleBuffer frames;
    };

    // Registry (wayland_screen.cpp).
    void Global(wl_registry* registry, std::uint32_t name, std::string_view interface,
                std::uint32_t version);
    void GlobalRemove(std::uint32_t name);
    const OutputState* Chosen() const;
    std::pair<std::int32_t, std::int32_t> ScreenSize() const;
    void ChooseOutput();
    // Asks where the output lies, where the compositor can tell.
    void Place(OutputState& o);
    // Reads and dispatches until done holds.
    Answer DispatchUntil(const std::function<bool()>& done, std::int64_t timeoutMs);
    Answer Roundtrip();
    // Whether the answer came; fails where the compositor gave none.
    bool Answered(Answer answer);
    // Whether our windows are GNOME's full-screen toplevels rather than
    // layer surfaces.
    bool OnGnome() const;
    // Failed, or told to end: nothing more is asked of the compositor.
    bool Stopping() const;
    void Flush();

    // Where the desktop's picture comes from: a copy of the output that the
    // compositor lends (wlroots), or the desktop's own service.
    enum class PictureSource {
        None,
        Screencopy,
        KWinScreenshot,
        Portal,
    };
    PictureSource Source() const;

    // Windows (window.cpp).
    WindowState* Find(WindowId id);
    // Puts the part area (in screen coordinates) of what the output shows
    // now, without the cursor, into pixels at (0, 0); where none can be had,
    // says why (once for a desktop's service) and leaves them as they are.
    void CaptureOutput(const raster::Rect& area, const SharedPixels& pixels);
    // The same from a copy the compositor lends; false when it cannot give
    // it, or the screen fails meanwhile.
    bool CopyOutput(const raster::Rect& area, const SharedPixels& pixels);
    // The same from the desktop's picture: the whole output as it shows, in
    // its own pixels. What lies outside the picture is left as it is.
    static void CopyDesktopPicture(const dbus::DesktopPicture& picture, const raster::Rect& area,
                                   const SharedPixels& pixels);
    // Asks the desktop's service for the output's picture.
    dbus::PictureAnswer AskDesktopPicture() const;
    // New pixels to share with the compositor; fails, saying which memory
    // could not be had, where they cannot be.
    std::unique_ptr<SharedPixels> Share(std::int64_t width, std::int64_t height);
    // New buffers of the window's size, with what the screen shows there
    // but where the window's picture already lies at oldPlace, in screen
    // coordinates.
    void MakeBuffers(WindowState& w, const std::optional<raster::Rect>& oldPlace);
    void Map(WindowState& w);
    void MapToplevel(WindowState& w);
    // Asks the desktop's portal for the picture of the output, once.
    void TakePortalPicture();
    // Shows nothing over the output, so that the pointer enters our surface
    // and its cursor can go before the output is copied.
    void ClearCursor(WindowState& w);
    void PlaceLayer(WindowState& w);
    void Unmap(WindowState& w);
    void CommitFrames();
    void Commit(WindowState& w);
    // Shows the window's pixels over its logical size.
    void ShowOver(WindowState& w, std::int32_t width, std::int32_t height);
    bool IsOurs(wl_surface* surface) const;
    const WindowState* WindowOf(wl_surface* surface) const;

    // Input (input.cpp).
public:
    void SeatCapabilities(SeatState& s, std::uint32_t capabilities);
    void Keymap(SeatState& s, std::uint32_t format, int fd, std::uint32_t size);
    void KeyboardFocus(SeatState& s, wl_surface* surface, bool entered);
    void Key(SeatState& s, std::uint32_t key, bool down);
    void PointerEnter(SeatState& s, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y);
    void PointerLeave(SeatState& s, wl_surface* surface);
    void PointerAt(SeatState& s, wl_fixed_t x, wl_fixed_t y);
    void Button(SeatState& s, std::uint32_t button, bool down);
    void Axis(SeatState& s, std::uint32_t axis, wl_fixed_t value);

private:
    void AddSeat(wl_registry* registry, std::uint32_t name, std::uint32_t version);
    void HideCursor(SeatState& s);
    // Hands over a change of whether our surfaces have the keyboard.
    void ReportFocus();
    InputEvent PointerEvent(const SeatState& s, InputEvent::Kind kind) const;

    // Another surface took the keyboard or the pointer from ours: a locker
    // may have come, which is asked of the compositor soon after.
    void ScheduleLockProbe();
    // Asks, when it is time to.
    void ProbeLockWhenDue();

    // Single instance (instance.cpp).
    void AddToplevelManager(wl_registry* registry, std::uint32_t name, std::uint32_t version);
    std::string LockPath(std::string_view title) const;

    Display display_;
    const std::string displayName_;
    Registry registry_;
    Compositor compositor_;
    Shm shm_;
    LayerShell layerShell_;
    ScreencopyManager screencopy_;
    ToplevelManager toplevelManager_;
    OutputManager outputManager_;
    Viewporter viewporter_;
    // The compositor is KWin, whose screenshot service gives the picture.
    bool plasmaShell_ = false;
    // Why the desktop's service gave no picture has been said: once is
    // enough for a run.
    bool pictureRefusalSaid_ = false;
    WmBase wmBase_;
    ShortcutsInhibitManager shortcutsInhibitManager_;
    // mutter's own global is there: the compositor is GNOME's.
    bool gtkShell_ = false;
    // On GNOME, the output's picture as the portal gave it before our window
    // showed; none where it was refused.
    std::optional<dbus::DesktopPicture> portalPicture_;
    bool portalPictureAsked_ = false;
    // While a window is about to appear: the cursor goes from every surface
    // of ours it enters, whatever the program has asked.
    bool mapping_ = false;
    std::map<std::uint32_t, OutputState> outputs_;
    // The registry name of the output we cover; 0 before one is chosen.
    std::uint32_t chosen_ = 0;
    // Its size as the window system last heard it.
    std::pair<std::int32_t, std::int32_t> reportedSize_;
    std::map<std::uint32_t, std::unique_ptr<SeatState>> seats_;

public:
    // Other programs' windows, as the compositor lists them.
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels_;

private:
    XkbContext xkb_;
    // The titles this process claimed, each by its lock file.
    std::map<std::string, std::unique_ptr<TitleLock>, std::less<>> claims_;
    std::map<WindowId, WindowState> windows_;
    bool cursorVisible_ = true;
    bool focusLost_ = false;
    bool failed_ = false;
    // When to ask whether a locker holds the session, if a surface of ours
    // lost the input; the asking itself takes it from ours for a moment,
    // which is no reason to ask again.
    std::optional<std::int64_t> lockProbeDue_;
    std::int64_t lastLockProbe_ = 0;
    bool probingLock_ = false;
    // Input read while dispatching, handed over by Wait.
    std::vector<InputEvent> input_;
};

} // namespace screen::wayland
