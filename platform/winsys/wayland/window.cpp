// The Wayland screen's windows: layer-shell surfaces over a copy of the
// output, drawn in a picture of ours and handed to the compositor through
// two shared buffers, only where they changed.

#include "platform/winsys/wayland/internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace winsys::wayland {
namespace {

// The longest a wait on the compositor lasts, whether for a screen copy or a surface's first
// configure.
constexpr std::int64_t CAPTURE_TIMEOUT_MS = 10'000;
// A buffer left behind by many frames is brought up to date whole.
constexpr std::size_t MAX_STALE_RECTS = 32;

bool Empty(const raster::Rect& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

raster::Rect Intersect(const raster::Rect& a, const raster::Rect& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

raster::Rect Union(const raster::Rect& a, const raster::Rect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Past 32 rectangles the list collapses into their bounding rectangle: the 33rd addition leaves
// one rectangle covering all 33, trading exactness for a bounded list.
void AddStale(std::vector<raster::Rect>& stale, const raster::Rect& r)
{
    stale.push_back(r);
    if (stale.size() <= MAX_STALE_RECTS)
        return;
    raster::Rect all = stale.front();
    for (const raster::Rect& s : stale)
        all = Union(all, s);
    stale.assign(1, all);
}

raster::Rect ScreenRect(const RECT& r)
{
    return {std::int32_t(r.left), std::int32_t(r.top), std::int32_t(r.right),
            std::int32_t(r.bottom)};
}

} // namespace

// -1 marks no descriptor, so the moved-from object closes nothing.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1))
{
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Self-assignment must not close the descriptor it would then keep.
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        close(fd_);
}

SharedPixels::SharedPixels(wl_shm* shm, std::int32_t width, std::int32_t height,
                           std::int32_t stride, std::uint32_t format)
    : width_(width), height_(height), stride_(stride), format_(format),
      size_(std::size_t(stride) * std::size_t(height))
{
    // On any failure below, the object is left with no memory and no buffer; the stride must hold
    // at least 4 bytes per pixel.
    if (width <= 0 || height <= 0 || stride < width * 4)
        return;
    // The descriptor closes when the constructor ends; the mapping outlives it as mmap allows, and
    // the buffer made from the pool keeps the compositor's use of the memory after the pool is
    // destroyed.
    const FileDescriptor file(memfd_create("blinkorb-pixels", MFD_CLOEXEC));
    if (!file || ftruncate(file.get(), off_t(size_)) != 0)
        return;
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (memory == MAP_FAILED)
        return;
    memory_ = memory;
    const Owned<wl_shm_pool> pool(wl_shm_create_pool(shm, file.get(), std::int32_t(size_)));
    buffer_.reset(wl_shm_pool_create_buffer(pool.get(), 0, width, height, stride, format));
}

SharedPixels::~SharedPixels()
{
    // The buffer goes before the memory it shows is unmapped.
    buffer_.reset();
    if (memory_)
        munmap(memory_, size_);
}

WaylandScreen::WindowState* WaylandScreen::Find(WindowId id)
{
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

bool WaylandScreen::CreateWindow(WindowId id, const RECT& rect, std::string_view title, bool)
{
    // Every window of ours is above all others: the overlay layer has
    // nothing over it.
    WindowState& w = windows_[id];
    w.rect = rect;
    w.title = title;
    w.lock = TitleLock::Take(LockPath(title));
    // Creation always succeeds; the surface itself is made only when the window is shown.
    return true;
}

void WaylandScreen::ShowWindow(WindowId id, bool visible)
{
    WindowState* w = Find(id);
    if (!w || w->visible == visible)
        return;
    w->visible = visible;
    // A surface exists only while shown: showing builds one from a fresh copy of the screen,
    // hiding drops it with its pixels.
    if (visible)
        Map(*w);
    else
        Unmap(*w);
}

void WaylandScreen::DestroyWindow(WindowId id)
{
    if (WindowState* w = Find(id)) {
        // Unmapped before erasing, so seats stop pointing at its surface first.
        Unmap(*w);
        windows_.erase(id);
        Flush();
    }
}

std::optional<raster::Picture> WaylandScreen::CaptureOutput()
{
    const OutputState* o = Chosen();
    if (!o)
        return std::nullopt;
    // Filled in by the listener below as the compositor describes the frame; each buffer event
    // replaces the whole description and marks it described.
    struct Capture {
        std::uint32_t format = 0;
        std::int32_t width = 0, height = 0, stride = 0;
        bool described = false, allDescribed = false, ready = false, failed = false;
        bool yInverted = false;
    } c;
    static const zwlr_screencopy_frame_v1_listener LISTENER = {
        .buffer =
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
               std::uint32_t height, std::uint32_t stride) {
                auto* c = static_cast<Capture*>(data);
                *c = {format, std::int32_t(width), std::int32_t(height), std::int32_t(stride),
                      true};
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
    const bool described = DispatchUntil(
        [&] { return c.failed || (c.described && (c.allDescribed || !listsBuffers)); },
        CAPTURE_TIMEOUT_MS);
    // Only layouts whose colour bytes the loop below can reorder are accepted; the alpha variants
    // are read the same, their alpha dropped.
    const bool xrgb = c.format == WL_SHM_FORMAT_XRGB8888 || c.format == WL_SHM_FORMAT_ARGB8888;
    const bool xbgr = c.format == WL_SHM_FORMAT_XBGR8888 || c.format == WL_SHM_FORMAT_ABGR8888;
    if (!described || c.failed || !(xrgb || xbgr))
        return std::nullopt;
    const SharedPixels pixels(shm_.get(), c.width, c.height, c.stride, c.format);
    if (!pixels)
        return std::nullopt;
    zwlr_screencopy_frame_v1_copy(frame.get(), pixels.Get());
    if (!DispatchUntil([&] { return c.ready || c.failed; }, CAPTURE_TIMEOUT_MS) || c.failed)
        return std::nullopt;
    raster::Picture picture(c.width, c.height);
    for (std::int32_t y = 0; y < c.height; ++y) {
        // A y-inverted frame is read bottom row first.
        const std::uint32_t* from = pixels.Row(c.yInverted ? c.height - 1 - y : y);
        std::uint32_t* to = picture.Row(y);
        for (std::int32_t x = 0; x < c.width; ++x) {
            const std::uint32_t p = from[x];
            // XRGB keeps the low 24 bits; XBGR swaps the first and third colour bytes, so
            // 0x00112233 becomes 0x00332211.
            to[x] = xrgb ? p & 0xFFFFFF : (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
        }
    }
    return picture;
}

// Every buffer gets new shared memory of the picture's size and is marked stale over its whole
// area, and the surface is damaged whole, so the next Commit sends the full picture. The release
// listener points at the FrameBuffer itself, so w.buffers must not move while these live.
void WaylandScreen::MakeBuffers(WindowState& w)
{
    static const wl_buffer_listener LISTENER = {
        .release = [](void* data, wl_buffer*) { static_cast<FrameBuffer*>(data)->busy = false; },
    };
    const raster::Picture& picture = *w.picture;
    for (FrameBuffer& b : w.buffers) {
        b.pixels = std::make_unique<SharedPixels>(shm_.get(), picture.Width(), picture.Height(),
                                                  picture.Width() * 4, WL_SHM_FORMAT_XRGB8888);
        // A buffer whose memory failed gets no listener, and Commit skips it.
        if (*b.pixels)
            wl_buffer_add_listener(b.pixels->Get(), &LISTENER, &b);
        b.busy = false;
        b.stale.assign(1, picture.Bounds());
    }
    w.damage.assign(1, picture.Bounds());
}

void WaylandScreen::Map(WindowState& w)
{
    OutputState* o = Chosen();
    if (!o)
        return;
    // The window starts with what the screen shows under it, taken before
    // it appears.
    const raster::Rect area = ScreenRect(w.rect);
    // At least one pixel each way, even for an empty rectangle.
    w.picture.emplace(std::max(area.right - area.left, 1), std::max(area.bottom - area.top, 1));
    if (const std::optional<raster::Picture> screen = CaptureOutput()) {
        // Only the part on the screen is copied; for a window at left -10, screen column 0 lands
        // in picture column 10.
        const raster::Rect shared = Intersect(area, screen->Bounds());
        for (std::int32_t y = shared.top; y < shared.bottom; ++y)
            std::memcpy(w.picture->Row(y - area.top) + (shared.left - area.left),
                        screen->Row(y) + shared.left, std::size_t(shared.right - shared.left) * 4);
    } else {
        std::fprintf(stderr, "%s: the compositor gave no copy of the screen\n",
                     ProgramName().c_str());
    }
    MakeBuffers(w);

    static const zwlr_layer_surface_v1_listener LISTENER = {
        .configure =
            [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t,
               std::uint32_t) {
                // The configure must be acknowledged before a buffer is attached; Commit waits for
                // configured.
                zwlr_layer_surface_v1_ack_configure(layer, serial);
                static_cast<WindowState*>(data)->configured = true;
            },
        // The output went: the window shows nowhere until it is shown again.
        .closed =
            [](void* data, zwlr_layer_surface_v1*) {
                static_cast<WindowState*>(data)->configured = false;
            },
    };
    w.surface.reset(wl_compositor_create_surface(compositor_.get()));
    wl_surface_set_buffer_scale(w.surface.get(), o->scale);
    w.layer.reset(zwlr_layer_shell_v1_get_layer_surface(
        layerShell_.get(), w.surface.get(), o->output.get(), ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
        ProgramName().c_str()));
    zwlr_layer_surface_v1_add_listener(w.layer.get(), &LISTENER, &w);
    // Anchored to all four edges, the surface is placed by its margins alone, which PlaceLayer
    // sets.
    zwlr_layer_surface_v1_set_anchor(
        w.layer.get(), ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Over panels and docks, which keep no room for themselves from it.
    zwlr_layer_surface_v1_set_exclusive_zone(w.layer.get(), -1);
    // Exclusive keyboard interactivity sends all key input to this surface while it is shown.
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        w.layer.get(), ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    PlaceLayer(w);
    // The first commit carries no buffer; the buffer follows in Commit once configured. If no
    // configure comes in time, Commit does nothing now and a later CommitFrames sends the frame.
    wl_surface_commit(w.surface.get());
    DispatchUntil([&] { return w.configured; }, CAPTURE_TIMEOUT_MS);
    Commit(w);
    Flush();
}

void WaylandScreen::PlaceLayer(WindowState& w)
{
    // Anchored to every edge, the margins make the window's rectangle of
    // the output, in the output's logical units.
    const auto [width, height] = ScreenSize();
    const std::int32_t scale = Chosen() ? Chosen()->scale : 1;
    // Margins run top, right, bottom, left, in screen pixels divided by the scale: a right edge at
    // 3000 on a 3840-pixel output at scale 2 gives a right margin of 420.
    zwlr_layer_surface_v1_set_margin(w.layer.get(), std::int32_t(w.rect.top) / scale,
                                     (width - std::int32_t(w.rect.right)) / scale,
                                     (height - std::int32_t(w.rect.bottom)) / scale,
                                     std::int32_t(w.rect.left) / scale);
}

void WaylandScreen::Unmap(WindowState& w)
{
    // Seats pointing at this surface forget it before it is destroyed, so no input is matched to a
    // gone surface.
    for (auto& [name, s] : seats_)
        if (s->pointerFocus == w.surface.get())
            s->pointerFocus = nullptr;
    w.layer.reset();
    w.surface.reset();
    // Dropping the buffers frees their shared memory; Map makes new ones.
    for (FrameBuffer& b : w.buffers)
        b = {};
    w.picture.reset();
    w.damage.clear();
    w.configured = false;
}

void WaylandScreen::MoveWindow(WindowId id, const RECT& rect)
{
    WindowState* w = Find(id);
    if (!w)
        return;
    const raster::Rect old = ScreenRect(std::exchange(w->rect, rect));
    // A hidden window has no picture; the new rectangle is kept for when it is shown.
    if (!w->picture) {
        if (w->layer)
            PlaceLayer(*w);
        return;
    }
    // What it covered keeps its pixels; what it newly covers shows what the
    // screen showed there.
    const raster::Rect now = ScreenRect(rect);
    raster::Picture picture(std::max(now.right - now.left, 1), std::max(now.bottom - now.top, 1));
    const std::optional<raster::Picture> screen = CaptureOutput();
    // Each row is filled from the screen copy first, then from the old picture over the overlap,
    // so the window's own pixels win. Moving {0,0,100,100} to {50,0,150,100} takes columns 50 to
    // 99 from the old picture and 100 to 149 from the screen.
    for (std::int32_t y = now.top; y < now.bottom; ++y) {
        std::uint32_t* to = picture.Row(y - now.top);
        if (screen && y >= 0 && y < screen->Height()) {
            const std::int32_t x0 = std::max(now.left, 0);
            const std::int32_t x1 = std::min(now.right, screen->Width());
            if (x0 < x1)
                std::memcpy(to + (x0 - now.left), screen->Row(y) + x0, std::size_t(x1 - x0) * 4);
        }
        if (y >= old.top && y < old.bottom) {
            const std::int32_t x0 = std::max(now.left, old.left);
            const std::int32_t x1 = std::min(now.right, old.right);
            if (x0 < x1)
                std::memcpy(to + (x0 - now.left), w->picture->Row(y - old.top) + (x0 - old.left),
                            std::size_t(x1 - x0) * 4);
        }
    }
    w->picture = std::move(picture);
    // New buffers of the new size, all stale, so the whole picture goes out at the next commit.
    MakeBuffers(*w);
    PlaceLayer(*w);
}

void WaylandScreen::InvertSpans(WindowId id, std::span<const raster::Span> spans)
{
    WindowState* w = Find(id);
    if (!w || !w->picture || spans.empty())
        return;
    w->picture->InvertSpans(spans);
    // The damage is the bounding box of all spans in picture coordinates: spans at y 3 from 2 to 5
    // and y 4 from 1 to 3 give {1, 3, 5, 5}.
    raster::Rect changed{spans.front().x0, spans.front().y, spans.front().x1, spans.front().y + 1};
    for (const raster::Span& s : spans)
        changed = Union(changed, {s.x0, s.y, s.x1, s.y + 1});
    AddStale(w->damage, changed);
    // Each buffer keeps its own stale list, since each is brought up to date only when it is next
    // attached.
    for (FrameBuffer& b : w->buffers)
        AddStale(b.stale, changed);
}

// Commit sends nothing for windows not yet configured or with no damage.
void WaylandScreen::CommitFrames()
{
    for (auto& [id, w] : windows_)
        Commit(w);
}

void WaylandScreen::Commit(WindowState& w)
{
    if (!w.configured || w.damage.empty())
        return;
    // One the compositor has let go of; if it holds both, the frame goes
    // with the next release, and the saver never waits for it.
    const auto free = std::find_if(w.buffers.begin(), w.buffers.end(), [](const FrameBuffer& b) {
        return !b.busy && b.pixels && *b.pixels;
    });
    if (free == w.buffers.end())
        return;
    const raster::Picture& picture = *w.picture;
    // Only what changed since this buffer was last sent is copied in, cut to the picture.
    for (const raster::Rect& r : free->stale) {
        const raster::Rect part = Intersect(r, picture.Bounds());
        if (Empty(part))
            continue;
        for (std::int32_t y = part.top; y < part.bottom; ++y)
            std::memcpy(free->pixels->Row(y) + part.left, picture.Row(y) + part.left,
                        std::size_t(part.right - part.left) * 4);
    }
    free->stale.clear();
    wl_surface_attach(w.surface.get(), free->pixels->Get(), 0, 0);
    // Damage is given in buffer coordinates, not surface ones.
    for (const raster::Rect& r : w.damage)
        wl_surface_damage_buffer(w.surface.get(), r.left, r.top, r.right - r.left,
                                 r.bottom - r.top);
    wl_surface_commit(w.surface.get());
    // Busy until the compositor releases it; another buffer takes the next frame meanwhile.
    free->busy = true;
    w.damage.clear();
}

bool WaylandScreen::IsOurs(wl_surface* surface) const
{
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](const auto& entry) { return entry.second.surface.get() == surface; });
}

// The rectangle of the window showing that surface, whose left and top place surface coordinates
// on the screen; an empty RECT when no window matches.
RECT WaylandScreen::OriginOf(wl_surface* surface) const
{
    for (const auto& [id, w] : windows_)
        if (w.surface.get() == surface)
            return w.rect;
    return {};
}

} // namespace winsys::wayland
