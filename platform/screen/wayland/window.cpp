// The Wayland screen's windows: layer-shell surfaces over a copy of the
// output, drawn in a picture of ours and handed to the compositor through
// two shared buffers, only where they changed.

#include "platform/screen/posix/program_name.h"
#include "platform/screen/wayland/internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace screen::wayland {
namespace {

constexpr std::int64_t CAPTURE_TIMEOUT_MS = 10'000;
// Damage of many primitives is sent as their bounds.
constexpr std::size_t MAX_DAMAGE_RECTS = 32;

void AddDamage(std::vector<Rect>& damage, const Rect& r)
{
    // A frame's primitives overlap, and the one before's too: one rectangle
    // for all of them is hardly larger.
    for (Rect& d : damage) {
        const Rect common = Intersect(d, r);
        if (!IsEmpty(common)) {
            d = Union(d, r);
            return;
        }
    }
    damage.push_back(r);
    if (damage.size() <= MAX_DAMAGE_RECTS)
        return;
    Rect all = damage.front();
    for (const Rect& d : damage)
        all = Union(all, d);
    damage.assign(1, all);
}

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
    : width_(width), height_(height), size_(std::size_t(width) * std::size_t(height) * 4)
{
    if (width <= 0 || height <= 0 || size_ > std::size_t(INT32_MAX))
        return;
    const FileDescriptor file(memfd_create("blinkorb-pixels", MFD_CLOEXEC));
    if (!file || ftruncate(file.get(), off_t(size_)) != 0)
        return;
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (memory == MAP_FAILED)
        return;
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

WaylandScreen::WindowState* WaylandScreen::Find(WindowId id)
{
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

bool WaylandScreen::CreateWindow(WindowId id, const Rect& rect, std::string_view title, bool)
{
    // Every window of ours is above all others: the overlay layer has
    // nothing over it.
    WindowState& w = windows_[id];
    w.rect = rect;
    w.title = title;
    w.lock = TitleLock::Take(LockPath(title));
    return true;
}

void WaylandScreen::ShowWindow(WindowId id, bool visible)
{
    WindowState* w = Find(id);
    if (!w || w->visible == visible)
        return;
    w->visible = visible;
    if (visible)
        Map(*w);
    else
        Unmap(*w);
}

void WaylandScreen::DestroyWindow(WindowId id)
{
    if (WindowState* w = Find(id)) {
        Unmap(*w);
        windows_.erase(id);
        Flush();
    }
}

bool WaylandScreen::CaptureOutput(const Rect& area, const SharedPixels& pixels)
{
    const OutputState* o = Chosen();
    if (!o)
        return false;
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
                c->format = format;
                c->width = std::int32_t(width);
                c->height = std::int32_t(height);
                c->stride = std::int32_t(stride);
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
    const bool described = DispatchUntil(
        [&] { return c.failed || (c.described && (c.allDescribed || !listsBuffers)); },
        CAPTURE_TIMEOUT_MS);
    const bool xrgb = c.format == WL_SHM_FORMAT_XRGB8888 || c.format == WL_SHM_FORMAT_ARGB8888;
    const bool xbgr = c.format == WL_SHM_FORMAT_XBGR8888 || c.format == WL_SHM_FORMAT_ABGR8888;
    if (!described || c.failed || !(xrgb || xbgr) || c.stride != c.width * 4)
        return false;
    // Straight into the window's pixels where they are the whole output;
    // else into pixels of the output's size, copied from.
    const bool whole = area.left == 0 && area.top == 0 && area.right == c.width &&
                       area.bottom == c.height && pixels.Width() == c.width &&
                       pixels.Height() == c.height;
    std::unique_ptr<SharedPixels> own;
    if (!whole) {
        own = std::make_unique<SharedPixels>(shm_.get(), c.width, c.height);
        if (!*own)
            return false;
    }
    const SharedPixels& into = whole ? pixels : *own;
    const Buffer target = into.As(c.format);
    zwlr_screencopy_frame_v1_copy(frame.get(), target.get());
    if (!DispatchUntil([&] { return c.ready || c.failed; }, CAPTURE_TIMEOUT_MS) || c.failed)
        return false;
    const Rect shared =
        Intersect(Intersect(area, {0, 0, c.width, c.height}),
                  {area.left, area.top, area.left + pixels.Width(), area.top + pixels.Height()});
    const auto convert = [&](std::uint32_t p) {
        return xrgb ? p : (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    };
    if (whole) {
        if (c.yInverted)
            for (std::int32_t y = 0, z = c.height - 1; y < z; ++y, --z)
                std::swap_ranges(into.Row(y), into.Row(y) + c.width, into.Row(z));
        if (xbgr)
            std::transform(into.Row(0), into.Row(c.height), into.Row(0), convert);
        return true;
    }
    for (std::int32_t y = shared.top; y < shared.bottom; ++y) {
        const std::uint32_t* from = into.Row(c.yInverted ? c.height - 1 - y : y);
        std::transform(from + shared.left, from + shared.right,
                       pixels.Row(y - area.top) + (shared.left - area.left), convert);
    }
    return true;
}

void WaylandScreen::MakeBuffers(WindowState& w, const FrameBuffer* from,
                                const Rect& fromArea)
{
    static const wl_buffer_listener LISTENER = {
        .release =
            [](void* data, wl_buffer*) {
                // Now it may be written: it catches up with the other.
                auto* b = static_cast<FrameBuffer*>(data);
                b->busy = false;
                for (const std::vector<Span>& runs : b->missing)
                    raster::InvertSpans(b->pixels->Row(0), b->pixels->Width(), runs);
                b->missing.clear();
            },
    };
    const Rect area = w.rect;
    const std::int32_t width = std::max(area.right - area.left, 1);
    const std::int32_t height = std::max(area.bottom - area.top, 1);
    std::array<FrameBuffer, 2> buffers;
    for (FrameBuffer& b : buffers) {
        b.pixels = std::make_unique<SharedPixels>(shm_.get(), width, height);
        if (!*b.pixels)
            return;
        wl_buffer_add_listener(b.pixels->Get(), &LISTENER, &b);
    }
    const SharedPixels& first = *buffers[0].pixels;
    if (!CaptureOutput(area, first))
        posix::Say("the compositor gave no copy of the screen");
    if (from) {
        // The old buffer, and then what it lacks, where the window was.
        const Rect kept = Intersect(area, fromArea);
        for (std::int32_t y = kept.top; y < kept.bottom; ++y)
            std::memcpy(first.Row(y - area.top) + (kept.left - area.left),
                        from->pixels->Row(y - fromArea.top) + (kept.left - fromArea.left),
                        std::size_t(kept.right - kept.left) * 4);
        std::vector<Span> runs;
        for (const std::vector<Span>& missing : from->missing) {
            runs.clear();
            for (const Span& s : missing) {
                const std::int32_t y = s.y + fromArea.top;
                const std::int32_t x0 = std::max(s.x0 + fromArea.left, kept.left);
                const std::int32_t x1 = std::min(s.x1 + fromArea.left, kept.right);
                if (y >= kept.top && y < kept.bottom && x0 < x1)
                    runs.push_back({y - area.top, x0 - area.left, x1 - area.left});
            }
            raster::InvertSpans(first.Row(0), width, runs);
        }
    }
    std::memcpy(buffers[1].pixels->Row(0), first.Row(0), std::size_t(width) * height * 4);
    // The listeners hold the buffers' places, which are the window's own.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        w.buffers[i] = std::move(buffers[i]);
        wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(w.buffers[i].pixels->Get()),
                               &w.buffers[i]);
    }
    w.damage.assign(1, {0, 0, width, height});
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
                w->logicalWidth = std::int32_t(width);
                w->logicalHeight = std::int32_t(height);
            },
        // The output went: the window shows nowhere until it is shown again.
        .closed =
            [](void* data, zwlr_layer_surface_v1*) {
                static_cast<WindowState*>(data)->configured = false;
            },
    };
    w.surface.reset(wl_compositor_create_surface(compositor_.get()));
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
    DispatchUntil([&] { return w.configured; }, CAPTURE_TIMEOUT_MS);
    ClearCursor(w);
    // The window starts with what the screen shows under it, taken before
    // it shows anything.
    MakeBuffers(w, nullptr, {});
    wl_surface_set_buffer_scale(w.surface.get(), o->scale);
    Commit(w);
    Flush();
}

void WaylandScreen::ClearCursor(WindowState& w)
{
    // Where the compositor draws the cursor into the output's picture, as
    // it does without a hardware cursor, the copy of the output would keep
    // it for the whole run.
    if (!viewporter_ || !w.configured || w.logicalWidth <= 0 || w.logicalHeight <= 0)
        return;
    const SharedPixels clear(shm_.get(), 1, 1);
    if (!clear)
        return;
    const Buffer seeThrough = clear.As(WL_SHM_FORMAT_ARGB8888);
    const Owned<wp_viewport> viewport(
        wp_viewporter_get_viewport(viewporter_.get(), w.surface.get()));
    wp_viewport_set_destination(viewport.get(), w.logicalWidth, w.logicalHeight);
    wl_surface_attach(w.surface.get(), seeThrough.get(), 0, 0);
    wl_surface_commit(w.surface.get());
    mapping_ = true;
    // The pointer's entry, if it is over the output, comes with the answer.
    Roundtrip();
    mapping_ = false;
}

void WaylandScreen::PlaceLayer(WindowState& w)
{
    // Anchored to every edge, the margins make the window's rectangle of
    // the output, in the output's logical units.
    const auto [width, height] = ScreenSize();
    const std::int32_t scale = Chosen() ? Chosen()->scale : 1;
    zwlr_layer_surface_v1_set_margin(w.layer.get(), std::int32_t(w.rect.top) / scale,
                                     (width - std::int32_t(w.rect.right)) / scale,
                                     (height - std::int32_t(w.rect.bottom)) / scale,
                                     std::int32_t(w.rect.left) / scale);
}

void WaylandScreen::Unmap(WindowState& w)
{
    for (auto& [name, s] : seats_)
        if (s->pointerFocus == w.surface.get())
            s->pointerFocus = nullptr;
    w.layer.reset();
    w.surface.reset();
    for (FrameBuffer& b : w.buffers)
        b = {};
    w.damage.clear();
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
    // What it covered keeps its pixels, from a buffer that has them all if
    // the compositor holds neither; what it newly covers shows what the
    // screen shows there.
    std::array<FrameBuffer, 2> previous = std::move(w->buffers);
    const auto from = std::find_if(previous.begin(), previous.end(),
                                   [](const FrameBuffer& b) { return !b.busy; });
    MakeBuffers(*w, from == previous.end() ? &previous[0] : &*from, old);
    PlaceLayer(*w);
}

void WaylandScreen::InvertSpans(WindowId id, std::span<const Span> spans)
{
    WindowState* w = Find(id);
    if (!w || !w->surface || spans.empty())
        return;
    Rect changed{spans.front().x0, spans.front().y, spans.front().x1, spans.front().y + 1};
    for (const Span& s : spans)
        changed = Union(changed, {s.x0, s.y, s.x1, s.y + 1});
    AddDamage(w->damage, changed);
    for (FrameBuffer& b : w->buffers) {
        if (!b.pixels)
            continue;
        if (!b.busy) {
            raster::InvertSpans(b.pixels->Row(0), b.pixels->Width(), spans);
            continue;
        }
        const auto same = std::find_if(b.missing.begin(), b.missing.end(), [&](const auto& runs) {
            return std::equal(runs.begin(), runs.end(), spans.begin(), spans.end(),
                              [](const Span& a, const Span& b) {
                                  return a.y == b.y && a.x0 == b.x0 && a.x1 == b.x1;
                              });
        });
        if (same != b.missing.end())
            b.missing.erase(same);
        else
            b.missing.emplace_back(spans.begin(), spans.end());
    }
}

void WaylandScreen::CommitFrames()
{
    for (auto& [id, w] : windows_)
        Commit(w);
}

void WaylandScreen::Commit(WindowState& w)
{
    if (!w.configured || w.damage.empty())
        return;
    // One the compositor has let go of, which has every change; if it holds
    // both, the frame goes with the next release, and the saver never waits
    // for it.
    const auto free = std::find_if(w.buffers.begin(), w.buffers.end(), [](const FrameBuffer& b) {
        return !b.busy && b.pixels && *b.pixels;
    });
    if (free == w.buffers.end())
        return;
    wl_surface_attach(w.surface.get(), free->pixels->Get(), 0, 0);
    for (const Rect& r : w.damage)
        wl_surface_damage_buffer(w.surface.get(), r.left, r.top, r.right - r.left,
                                 r.bottom - r.top);
    wl_surface_commit(w.surface.get());
    free->busy = true;
    w.damage.clear();
}

bool WaylandScreen::IsOurs(wl_surface* surface) const
{
    return surface && std::any_of(windows_.begin(), windows_.end(), [&](const auto& entry) {
               return entry.second.surface.get() == surface;
           });
}

Rect WaylandScreen::OriginOf(wl_surface* surface) const
{
    for (const auto& [id, w] : windows_)
        if (w.surface.get() == surface)
            return w.rect;
    return {};
}

} // namespace screen::wayland
