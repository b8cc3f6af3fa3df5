// The Wayland screen's windows: layer-shell surfaces over a copy of the
// output, drawn in a picture of ours and handed to the compositor through
// two shared buffers, only where they changed.

#include "platform/screen/dbus/kwin_screenshot.h"
#include "platform/screen/dbus/portal_screenshot.h"
#include "platform/screen/posix/program_name.h"
#include "platform/screen/wayland/internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace screen::wayland {
namespace {

constexpr std::int64_t CAPTURE_TIMEOUT_MS = 10'000;

// A copy of an output's mode, rows top to bottom or (y-inverted) bottom to
// top, and where each pixel of the output as it shows lies in it.
struct ModePicture {
    std::int32_t transform;
    std::int32_t width, height;
    bool yInverted;

    // Transforms 1, 3, 5 and 7 turn the output a quarter.
    bool Quarter() const { return transform & 1; }
    bool Turned() const { return transform != WL_OUTPUT_TRANSFORM_NORMAL || yInverted; }
    std::pair<std::int32_t, std::int32_t> ShownSize() const
    {
        return Quarter() ? std::pair{height, width} : std::pair{width, height};
    }
    // The index in the copy of the shown pixel (x, y).
    std::int64_t IndexOf(std::int64_t x, std::int64_t y) const
    {
        const std::int64_t right = width - 1, bottom = height - 1;
        std::int64_t column = x, row = y;
        switch (transform) {
        case WL_OUTPUT_TRANSFORM_90:
            column = y, row = bottom - x;
            break;
        case WL_OUTPUT_TRANSFORM_180:
            column = right - x, row = bottom - y;
            break;
        case WL_OUTPUT_TRANSFORM_270:
            column = right - y, row = x;
            break;
        case WL_OUTPUT_TRANSFORM_FLIPPED:
            column = right - x;
            break;
        case WL_OUTPUT_TRANSFORM_FLIPPED_90:
            column = y, row = x;
            break;
        case WL_OUTPUT_TRANSFORM_FLIPPED_180:
            row = bottom - y;
            break;
        case WL_OUTPUT_TRANSFORM_FLIPPED_270:
            column = right - y, row = bottom - x;
            break;
        default:
            break;
        }
        if (yInverted)
            row = bottom - row;
        return row * width + column;
    }
};

} // namespace

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1))
{
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        close(fd_);
}

SharedPixels::SharedPixels(wl_shm* shm, std::int32_t width, std::int32_t height)
    : width_(width), height_(height)
{
    // A pool's size is a signed 32-bit number.
    if (width <= 0 || height <= 0 || std::int64_t(width) * height * 4 > INT32_MAX) {
        failure_ = "more than a pool of shared memory holds";
        return;
    }
    size_ = std::size_t(width) * std::size_t(height) * 4;
    const FileDescriptor file(memfd_create("blinkorb-pixels", MFD_CLOEXEC));
    if (!file) {
        failure_ = std::string("memfd_create: ") + std::strerror(errno);
        return;
    }
    if (ftruncate(file.get(), off_t(size_)) != 0) {
        failure_ = std::string("ftruncate: ") + std::strerror(errno);
        return;
    }
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (memory == MAP_FAILED) {
        failure_ = std::string("mmap: ") + std::strerror(errno);
        return;
    }
    pixels_ = static_cast<std::uint32_t*>(memory);
    pool_.reset(wl_shm_create_pool(shm, file.get(), std::int32_t(size_)));
    buffer_ = As(WL_SHM_FORMAT_XRGB8888);
}

Buffer SharedPixels::As(std::uint32_t format) const
{
    return Buffer(wl_shm_pool_create_buffer(pool_.get(), 0, width_, height_, width_ * 4, format));
}

SharedPixels::~SharedPixels()
{
    buffer_.reset();
    pool_.reset();
    if (pixels_)
        munmap(pixels_, size_);
}

std::unique_ptr<SharedPixels> WaylandScreen::Share(std::int64_t width, std::int64_t height)
{
    const auto narrow = [](std::int64_t size) {
        return std::int32_t(std::clamp<std::int64_t>(size, 0, INT32_MAX));
    };
    auto pixels = std::make_unique<SharedPixels>(shm_.get(), narrow(width), narrow(height));
    if (!*pixels) {
        Fail("cannot have memory shared with the Wayland compositor for " + std::to_string(width) +
             "x" + std::to_string(height) + " pixels: " + pixels->Failure());
        pixels.reset();
    }
    return pixels;
}

WaylandScreen::WindowState* WaylandScreen::Find(WindowId id)
{
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

bool WaylandScreen::CreateWindow(WindowId id, const Rect& rect, std::string_view title, bool)
{
    // Every window of ours is above all others: the overlay layer has
    // nothing over it, and GNOME shows a full-screen toplevel over its top
    // bar.
    WindowState& w = windows_[id];
    w.rect = rect;
    w.title = title;
    return true;
}

void WaylandScreen::ShowWindow(WindowId id, bool visible)
{
    WindowState* w = Find(id);
    if (!w || w->visible == visible)
        return;
    w->visible = visible;
    if (!visible) {
        Unmap(*w);
        return;
    }
    // Asked only now, not when the screen opens: copies started together
    // that find the title claimed never ask, and a question of one copy's
    // would take the compositor's inhibitor for a moment, and another's
    // take that for a locker.
    if (SessionLocked())
        YieldToLocker();
    if (OnGnome())
        MapToplevel(*w);
    else
        Map(*w);
}

void WaylandScreen::DestroyWindow(WindowId id)
{
    if (WindowState* w = Find(id)) {
        Unmap(*w);
        windows_.erase(id);
        Flush();
    }
}

void WaylandScreen::CaptureOutput(const Rect& area, const SharedPixels& pixels)
{
    switch (Source()) {
    case PictureSource::Screencopy:
        if (!CopyOutput(area, pixels) && !Stopping())
            posix::Say("the compositor gave no copy of the screen");
        return;
    case PictureSource::KWinScreenshot: {
        // Asked anew each time, as a screencopy is: where a window of ours
        // shows in it, the window's own pixels go over it.
        const dbus::PictureAnswer answer = AskDesktopPicture();
        if (answer.picture)
            CopyDesktopPicture(*answer.picture, area, pixels);
        else if (!answer.refusal.empty() && !std::exchange(pictureRefusalSaid_, true))
            posix::Say(answer.refusal);
        return;
    }
    case PictureSource::Portal:
        // Taken before the window showed, and kept: one taken now would be
        // of the window itself. A refusal has been said then.
        if (portalPicture_)
            CopyDesktopPicture(*portalPicture_, area, pixels);
        return;
    case PictureSource::None:
        return;
    }
}

dbus::PictureAnswer WaylandScreen::AskDesktopPicture() const
{
    const OutputState* o = Chosen();
    if (!o)
        return {};
    return dbus::TakeKWinScreenshot({o->label, o->x, o->y,
                                     o->logicalWidth ? o->logicalWidth : o->width,
                                     o->logicalHeight ? o->logicalHeight : o->height},
                                    CAPTURE_TIMEOUT_MS);
}

void WaylandScreen::CopyDesktopPicture(const dbus::DesktopPicture& picture, const Rect& area,
                                       const SharedPixels& pixels)
{
    const Rect shared =
        Intersect(Intersect(area, {0, 0, picture.width, picture.height}),
                  {area.left, area.top, area.left + pixels.Width(), area.top + pixels.Height()});
    if (IsEmpty(shared))
        return;
    for (std::int32_t y = shared.top; y < shared.bottom; ++y) {
        const std::uint32_t* from =
            picture.pixels.data() + std::ptrdiff_t(y) * picture.width + shared.left;
        std::copy(from, from + (shared.right - shared.left),
                  pixels.Row(y - area.top) + (shared.left - area.left));
    }
}

bool WaylandScreen::CopyOutput(const Rect& area, const SharedPixels& pixels)
{
    const OutputState* o = Chosen();
    if (!o)
        return false;
    struct Capture {
        std::uint32_t format = 0;
        std::uint32_t width = 0, height = 0, stride = 0;
        bool described = false, allDescribed = false, ready = false, failed = false;
        bool yInverted = false;
    } c;
    static const zwlr_screencopy_frame_v1_listener LISTENER = {
        .buffer =
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
               std::uint32_t height, std::uint32_t stride) {
                auto* c = static_cast<Capture*>(data);
                c->format = format;
                c->width = width;
                c->height = height;
                c->stride = stride;
                c->described = true;
            },
        .flags =
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
                static_cast<Capture*>(data)->yInverted =
                    flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
            },
        .ready = [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                    std::uint32_t) { static_cast<Capture*>(data)->ready = true; },
        .failed = [](void* data,
                     zwlr_screencopy_frame_v1*) { static_cast<Capture*>(data)->failed = true; },
        .damage = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) {},
        .linux_dmabuf = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                           std::uint32_t) {},
        .buffer_done =
            [](void* data, zwlr_screencopy_frame_v1*) {
                static_cast<Capture*>(data)->allDescribed = true;
            },
    };
    // Without the cursor: it is not part of the desktop the saver covers.
    const ScreencopyFrame frame(
        zwlr_screencopy_manager_v1_capture_output(screencopy_.get(), 0, o->output.get()));
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &LISTENER, &c);
    // Before version 3 the one buffer described is all there is.
    const bool listsBuffers = zwlr_screencopy_frame_v1_get_version(frame.get()) >= 3;
    const bool described = Answered(DispatchUntil(
        [&] { return c.failed || (c.described && (c.allDescribed || !listsBuffers)); },
        CAPTURE_TIMEOUT_MS));
    const bool xrgb = c.format == WL_SHM_FORMAT_XRGB8888 || c.format == WL_SHM_FORMAT_ARGB8888;
    const bool xbgr = c.format == WL_SHM_FORMAT_XBGR8888 || c.format == WL_SHM_FORMAT_ABGR8888;
    // Rows of four bytes a pixel, with no gap between them, of a size a
    // display may have.
    const auto fits = [](std::uint32_t size) { return size >= 1 && size <= MAX_DISPLAY_SIZE; };
    if (!described || c.failed || !(xrgb || xbgr) || !fits(c.width) || !fits(c.height) ||
        std::uint64_t(c.stride) != std::uint64_t(c.width) * 4)
        return false;
    const std::int32_t width = std::int32_t(c.width), height = std::int32_t(c.height);
    // The copy is the mode's picture, which the output turns as it shows it.
    const ModePicture mode{o->transform, width, height, c.yInverted};
    const auto [shownWidth, shownHeight] = mode.ShownSize();
    // Straight into the window's pixels where they are the whole output as
    // it shows; else into pixels of the mode's size, copied from.
    const bool whole = !mode.Turned() && area.left == 0 && area.top == 0 && area.right == width &&
                       area.bottom == height && pixels.Width() == width &&
                       pixels.Height() == height;
    std::unique_ptr<SharedPixels> own;
    if (!whole && !(own = Share(width, height)))
        return false;
    const SharedPixels& into = whole ? pixels : *own;
    const Buffer target = into.As(c.format);
    zwlr_screencopy_frame_v1_copy(frame.get(), target.get());
    if (!Answered(DispatchUntil([&] { return c.ready || c.failed; }, CAPTURE_TIMEOUT_MS)) ||
        c.failed)
        return false;
    const auto convert = [&](std::uint32_t p) {
        return xrgb ? p : (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    };
    if (whole) {
        if (xbgr)
            std::transform(into.Row(0), into.Row(height), into.Row(0), convert);
        return true;
    }
    const Rect shared =
        Intersect(Intersect(area, {0, 0, shownWidth, shownHeight}),
                  {area.left, area.top, area.left + pixels.Width(), area.top + pixels.Height()});
    // A step along a shown row is a fixed step through the mode's picture.
    const std::int64_t stepX = mode.IndexOf(1, 0) - mode.IndexOf(0, 0);
    for (std::int32_t y = shared.top; y < shared.bottom; ++y) {
        const std::uint32_t* from = into.Row(0) + mode.IndexOf(shared.left, y);
        std::uint32_t* to = pixels.Row(y - area.top) + (shared.left - area.left);
        for (std::int32_t x = shared.left; x < shared.right; ++x, from += stepX)
            *to++ = convert(*from);
    }
    return true;
}

void WaylandScreen::MakeBuffers(WindowState& w, const std::optional<Rect>& oldPlace)
{
    static const wl_buffer_listener LISTENER = {
        .release =
            [](void* data, wl_buffer* buffer) {
                // Now it may be written: it catches up with the other.
                auto* w = static_cast<WindowState*>(data);
                for (std::size_t i = 0; i < w->pixels.size(); ++i)
                    if (w->pixels[i] && w->pixels[i]->Get() == buffer)
                        w->frames.Released(i);
            },
    };
    const Rect area = w.rect;
    // A pixel at least, as for an empty rectangle.
    const std::int64_t width = std::max<std::int64_t>(std::int64_t(area.right) - area.left, 1);
    const std::int64_t height = std::max<std::int64_t>(std::int64_t(area.bottom) - area.top, 1);
    std::array<std::unique_ptr<SharedPixels>, DoubleBuffer::COUNT> pixels;
    const auto share = [&](std::unique_ptr<SharedPixels>& p) {
        if (!(p = Share(width, height))) {
            w.frames.Clear();
            w.pixels = {};
            return false;
        }
        wl_buffer_add_listener(p->Get(), &LISTENER, &w);
        return true;
    };
    // The second buffer is made once the first holds the screen's picture:
    // a desktop service's copy of it has gone by then, and is never held
    // beside both.
    if (!share(pixels[0]))
        return;
    const PixelView first = pixels[0]->View();
    CaptureOutput(area, *pixels[0]);
    if (!share(pixels[1]))
        return;
    // The old buffers, as far as the window covered the same place; they
    // may have caught up while the copy was awaited.
    if (oldPlace)
        w.frames.CopyTo(first, area, *oldPlace);
    std::memcpy(pixels[1]->Row(0), first.pixels, std::size_t(width) * std::size_t(height) * 4);
    w.pixels = std::move(pixels);
    w.frames.Reset(first, w.pixels[1]->View());
}

void WaylandScreen::Map(WindowState& w)
{
    const OutputState* o = Chosen();
    if (!o)
        return;
    static const zwlr_layer_surface_v1_listener LISTENER = {
        .configure =
            [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
               std::uint32_t height) {
                zwlr_layer_surface_v1_ack_configure(layer, serial);
                auto* w = static_cast<WindowState*>(data);
                w->configured = true;
                const auto logical = [](std::uint32_t size) {
                    return std::int32_t(std::min<std::uint32_t>(size, INT32_MAX));
                };
                w->logicalWidth = logical(width);
                w->logicalHeight = logical(height);
            },
        // The output went: the window shows nowhere until it is shown again.
        .closed =
            [](void* data, zwlr_layer_surface_v1*) {
                auto* w = static_cast<WindowState*>(data);
                w->configured = false;
                w->closed = true;
            },
    };
    w.surface.reset(wl_compositor_create_surface(compositor_.get()));
    // Its pixels are the output's, shown over its logical size: whatever the
    // scale, even a fractional one, each is one of the output's. (Where that
    // size is not whole, the compositor stretches them by part of a pixel:
    // it tells no more exact size.)
    w.viewport.reset(wp_viewporter_get_viewport(viewporter_.get(), w.surface.get()));
    w.layer.reset(zwlr_layer_shell_v1_get_layer_surface(
        layerShell_.get(), w.surface.get(), o->output.get(), ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
        posix::ProgramName().c_str()));
    zwlr_layer_surface_v1_add_listener(w.layer.get(), &LISTENER, &w);
    zwlr_layer_surface_v1_set_anchor(
        w.layer.get(), ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Over panels and docks, which keep no room for themselves from it.
    zwlr_layer_surface_v1_set_exclusive_zone(w.layer.get(), -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        w.layer.get(), ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    PlaceLayer(w);
    wl_surface_commit(w.surface.get());
    if (!Answered(DispatchUntil([&] { return w.configured || w.closed; }, CAPTURE_TIMEOUT_MS)))
        return;
    ClearCursor(w);
    // The window starts with what the screen shows under it, taken before
    // it shows anything.
    MakeBuffers(w, std::nullopt);
    Commit(w);
    Flush();
}

void WaylandScreen::TakePortalPicture()
{
    if (portalPictureAsked_)
        return;
    portalPictureAsked_ = true;
    const OutputState* o = Chosen();
    if (!o)
        return;
    const auto [width, height] = ScreenSize();
    // The layout in its own units: each output's logical size where the
    // compositor tells it, else its pixels over its scale.
    const auto logicalPlace = [](const OutputState& output) {
        std::int32_t w = output.logicalWidth, h = output.logicalHeight;
        if (w <= 0 || h <= 0) {
            const bool quarter = output.transform & 1;
            w = (quarter ? output.height : output.width) / output.scale;
            h = (quarter ? output.width : output.height) / output.scale;
        }
        return Rect{output.x, output.y, output.x + w, output.y + h};
    };
    Rect layout = logicalPlace(*o);
    for (const auto& [name, output] : outputs_)
        layout = Union(layout, logicalPlace(output));
    const dbus::LayoutPart part{
        .layout = layout, .output = logicalPlace(*o), .width = width, .height = height};
    dbus::PictureAnswer answer = dbus::TakePortalScreenshot(part);
    if (!answer.refusal.empty() && !std::exchange(pictureRefusalSaid_, true))
        posix::Say(answer.refusal);
    portalPicture_ = std::move(answer.picture);
}

void WaylandScreen::MapToplevel(WindowState& w)
{
    const OutputState* o = Chosen();
    if (!o)
        return;
    // A toplevel's see-through pixels show black on GNOME: the desktop's
    // picture comes first, while nothing of ours is on the screen. The user
    // may be asked for it, the first time.
    TakePortalPicture();
    if (Stopping())
        return;
    static const xdg_surface_listener SURFACE_LISTENER = {
        .configure =
            [](void* data, xdg_surface* surface, std::uint32_t serial) {
                xdg_surface_ack_configure(surface, serial);
                static_cast<WindowState*>(data)->configured = true;
            },
    };
    static const xdg_toplevel_listener TOPLEVEL_LISTENER = {
        .configure =
            [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
                // No size leaves it to us: the output's, which full screen
                // means.
                auto* w = static_cast<WindowState*>(data);
                if (width > 0 && height > 0) {
                    w->logicalWidth = width;
                    w->logicalHeight = height;
                }
            },
        // The desktop's ways of closing a window are the shortcuts we keep
        // from it; the saver ends as its input says, not otherwise.
        .close = [](void*, xdg_toplevel*) {},
        .configure_bounds = [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
        .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {},
    };
    w.logicalWidth = o->logicalWidth > 0 ? o->logicalWidth : ScreenSize().first / o->scale;
    w.logicalHeight = o->logicalHeight > 0 ? o->logicalHeight : ScreenSize().second / o->scale;
    w.placedOn = ScreenSize();
    w.surface.reset(wl_compositor_create_surface(compositor_.get()));
    w.viewport.reset(wp_viewporter_get_viewport(viewporter_.get(), w.surface.get()));
    w.xdgSurface.reset(xdg_wm_base_get_xdg_surface(wmBase_.get(), w.surface.get()));
    xdg_surface_add_listener(w.xdgSurface.get(), &SURFACE_LISTENER, &w);
    w.toplevel.reset(xdg_surface_get_toplevel(w.xdgSurface.get()));
    xdg_toplevel_add_listener(w.toplevel.get(), &TOPLEVEL_LISTENER, &w);
    // The title is what other copies, and the user, know the saver by; the
    // application's id names the desktop file that GNOME remembers the
    // user's leave to keep its shortcuts by.
    xdg_toplevel_set_title(w.toplevel.get(), w.title.c_str());
    xdg_toplevel_set_app_id(w.toplevel.get(), posix::ProgramName().c_str());
    xdg_toplevel_set_fullscreen(w.toplevel.get(), o->output.get());
    wl_surface_commit(w.surface.get());
    if (!Answered(DispatchUntil([&] { return w.configured; }, CAPTURE_TIMEOUT_MS)))
        return;
    // Super and the desktop's other shortcuts come to the saver, as keys
    // that end it, instead of opening the Overview over it.
    for (auto& [name, s] : seats_)
        w.inhibitors.emplace_back(zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
            shortcutsInhibitManager_.get(), w.surface.get(), s->seat.get()));
    MakeBuffers(w, std::nullopt);
    Commit(w);
    Flush();
}

void WaylandScreen::ClearCursor(WindowState& w)
{
    // Where the compositor draws the cursor into the output's picture, as
    // it does without a hardware cursor, the copy of the output would keep
    // it for the whole run.
    if (!w.configured)
        return;
    const SharedPixels clear(shm_.get(), 1, 1);
    if (!clear)
        return;
    const Buffer seeThrough = clear.As(WL_SHM_FORMAT_ARGB8888);
    ShowOver(w, w.logicalWidth, w.logicalHeight);
    wl_surface_attach(w.surface.get(), seeThrough.get(), 0, 0);
    wl_surface_commit(w.surface.get());
    mapping_ = true;
    // The pointer's entry, if it is over the output, comes with the answer.
    Answered(Roundtrip());
    mapping_ = false;
}

void WaylandScreen::PlaceLayer(WindowState& w)
{
    // Anchored to every edge, the margins make the window's rectangle of
    // the output, in the output's logical units.
    const auto [width, height] = w.placedOn = ScreenSize();
    const OutputState* o = Chosen();
    // The output's logical units over its pixels, each way; with no word of
    // its logical size, its integer scale.
    const bool sized = o && o->logicalWidth > 0 && o->logicalHeight > 0;
    const double across =
        sized ? double(o->logicalWidth) / std::max(width, 1) : 1.0 / (o ? o->scale : 1);
    const double down = sized ? double(o->logicalHeight) / std::max(height, 1) : across;
    const auto margin = [](double pixels, double ratio) {
        return std::int32_t(std::clamp<double>(std::round(pixels * ratio), INT32_MIN, INT32_MAX));
    };
    zwlr_layer_surface_v1_set_margin(
        w.layer.get(), margin(w.rect.top, down), margin(double(width) - w.rect.right, across),
        margin(double(height) - w.rect.bottom, down), margin(w.rect.left, across));
}

void WaylandScreen::Unmap(WindowState& w)
{
    for (auto& [name, s] : seats_) {
        if (s->pointerFocus == w.surface.get())
            s->pointerFocus = nullptr;
        if (s->pointerSeenOn == w.surface.get())
            s->pointerSeenOn = nullptr;
    }
    w.inhibitors.clear();
    w.viewport.reset();
    w.layer.reset();
    w.toplevel.reset();
    w.xdgSurface.reset();
    w.surface.reset();
    w.shownWidth = w.shownHeight = 0;
    w.closed = false;
    w.frames.Clear();
    w.pixels = {};
    w.configured = false;
}

void WaylandScreen::MoveWindow(WindowId id, const Rect& rect)
{
    WindowState* w = Find(id);
    if (!w)
        return;
    const Rect old = std::exchange(w->rect, rect);
    if (!w->surface)
        return;
    // What it covered keeps its pixels; what it newly covers shows what the
    // screen shows there.
    MakeBuffers(*w, old);
    // A full-screen toplevel is where the compositor puts it.
    if (w->layer)
        PlaceLayer(*w);
}

void WaylandScreen::InvertSpans(WindowId id, std::span<const Span> spans)
{
    WindowState* w = Find(id);
    if (!w || !w->surface)
        return;
    w->frames.Invert(spans);
}

void WaylandScreen::CommitFrames()
{
    for (auto& [id, w] : windows_)
        Commit(w);
}

void WaylandScreen::Commit(WindowState& w)
{
    if (!w.configured)
        return;
    // A new logical size of the same output, as after a change of its scale,
    // shows the same pixels over it at once. After a change of the output's
    // pixels the old ones keep their size until the window is placed anew:
    // stretched, they would show in what is copied of the output for it.
    const bool resized = w.placedOn == ScreenSize() &&
                         (w.shownWidth != w.logicalWidth || w.shownHeight != w.logicalHeight);
    const std::optional<std::size_t> ready = w.frames.Ready();
    if (!ready && !resized)
        return;
    if (resized)
        ShowOver(w, w.logicalWidth, w.logicalHeight);
    if (ready) {
        wl_surface_attach(w.surface.get(), w.pixels[*ready]->Get(), 0, 0);
        for (const Rect& r : w.frames.Damage())
            wl_surface_damage_buffer(w.surface.get(), r.left, r.top, r.right - r.left,
                                     r.bottom - r.top);
    }
    wl_surface_commit(w.surface.get());
    if (ready)
        w.frames.Committed(*ready);
}

void WaylandScreen::ShowOver(WindowState& w, std::int32_t width, std::int32_t height)
{
    // The compositor takes no empty size.
    if (width <= 0 || height <= 0)
        return;
    wp_viewport_set_destination(w.viewport.get(), width, height);
    w.shownWidth = width;
    w.shownHeight = height;
}

bool WaylandScreen::IsOurs(wl_surface* surface) const
{
    return WindowOf(surface) != nullptr;
}

const WaylandScreen::WindowState* WaylandScreen::WindowOf(wl_surface* surface) const
{
    for (const auto& [id, w] : windows_)
        if (surface && w.surface.get() == surface)
            return &w;
    return nullptr;
}

} // namespace screen::wayland
