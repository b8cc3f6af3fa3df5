/*
 * Keeps a screen in memory for scripted runs: a desktop picture, the picture the screen shows, and
 * windows that are only a rectangle and a visibility flag. Windows have no pixels, so drawing
 * inverts the screen picture directly, and hiding or moving a window paints the desktop back where
 * it no longer lies. Input comes from events queued by At and its helpers, each at a time on a
 * clock that Wait moves straight to the next deadline or event.
 */
#include "platform/winsys/memory/memory_screen.h"

#include "platform/winsys/host.h"

#include <algorithm>
#include <utility>

namespace winsys {

// Both start as the given picture: desktop_ keeps what shows where nothing has drawn, and screen_
// is what drawing changes.
MemoryScreen::MemoryScreen(raster::Picture desktop) : desktop_(desktop), screen_(std::move(desktop))
{
}

void MemoryScreen::At(std::int64_t time, const InputEvent& event)
{
    script_.emplace(time, event);
}

void MemoryScreen::KeyPress(std::int64_t time, int virtualKey, bool alt)
{
    At(time, {InputEvent::Kind::KeyDown, virtualKey, alt});
    At(time, {InputEvent::Kind::KeyUp, virtualKey, alt});
}

void MemoryScreen::Click(std::int64_t time, MouseButton button, int x, int y)
{
    At(time, {.kind = InputEvent::Kind::ButtonDown, .button = button, .x = x, .y = y});
    At(time, {.kind = InputEvent::Kind::ButtonUp, .button = button, .x = x, .y = y});
}

void MemoryScreen::MouseMove(std::int64_t time, int x, int y)
{
    At(time, {.kind = InputEvent::Kind::Motion, .x = x, .y = y});
}

void MemoryScreen::ChangeDisplay(std::int64_t time, raster::Picture desktop)
{
    // The event carries the new size at 32 bits per pixel; the picture waits in displays_ until
    // Wait reaches that time.
    At(time, {.kind = InputEvent::Kind::DisplayChange,
              .x = desktop.Width(),
              .y = desktop.Height(),
              .bitsPerPixel = 32});
    displays_.emplace(time, std::move(desktop));
}

std::size_t MemoryScreen::VisibleWindows() const
{
    return std::size_t(std::count_if(windows_.begin(), windows_.end(),
                                     [](const auto& w) { return w.second.visible; }));
}

bool MemoryScreen::CreateWindow(WindowId id, const RECT& rect, std::string_view, bool)
{
    // refuseWindows_ makes every creation fail. A window starts hidden, and an id already present
    // is replaced.
    if (refuseWindows_)
        return false;
    windows_[id] = {rect, false};
    return true;
}

void MemoryScreen::ShowWindow(WindowId id, bool visible)
{
    const auto it = windows_.find(id);
    if (it == windows_.end() || it->second.visible == visible)
        return;
    it->second.visible = visible;
    if (visible)
        return;
    // As a desktop repaints: what the window covered shows again. Other
    // windows of ours that were under it are told to repaint by the window
    // system.
    Uncover(it->second.rect, {});
}

void MemoryScreen::MoveWindow(WindowId id, const RECT& rect)
{
    const auto it = windows_.find(id);
    if (it == windows_.end())
        return;
    const RECT old = std::exchange(it->second.rect, rect);
    // Where it comes to lie the screen shows on, as the window has no pixels
    // of its own.
    if (it->second.visible)
        Uncover(old, rect);
}

// Paints the desktop back over r, clamped to the screen, except inside keep. An empty keep such as
// {} excludes nothing, since every x is below its left or at least its right. Moving from
// {0,0,100,100} to {50,0,150,100} restores columns 0 to 49 and leaves 50 to 99 as they are.
void MemoryScreen::Uncover(const RECT& r, const RECT& keep)
{
    const std::int32_t top = std::max(0, r.top), bottom = std::min(screen_.Height(), r.bottom);
    const std::int32_t left = std::max(0, r.left), right = std::min(screen_.Width(), r.right);
    for (std::int32_t y = top; y < bottom; ++y)
        for (std::int32_t x = left; x < right; ++x)
            if (x < keep.left || x >= keep.right || y < keep.top || y >= keep.bottom)
                screen_.At(x, y) = desktop_.At(x, y);
}

void MemoryScreen::DestroyWindow(WindowId id)
{
    ShowWindow(id, false);
    windows_.erase(id);
}

void MemoryScreen::InvertSpans(WindowId id, std::span<const raster::Span> spans)
{
    const auto it = windows_.find(id);
    if (it == windows_.end() || !it->second.visible)
        return;
    // Spans are in window coordinates; each is moved by the window's top-left and cut to the
    // screen, not to the window. A span at y 2 from -5 to 10 in a window at (3, 4) becomes y 6
    // from 0 to 13.
    const RECT& r = it->second.rect;
    clipped_.clear();
    for (const raster::Span& s : spans) {
        const std::int32_t y = s.y + r.top;
        const std::int32_t x0 = std::max(s.x0 + r.left, 0);
        const std::int32_t x1 = std::min(s.x1 + r.left, screen_.Width());
        if (y >= 0 && y < screen_.Height() && x0 < x1)
            clipped_.push_back({y, x0, x1});
    }
    screen_.InvertSpans(clipped_);
}

bool MemoryScreen::HasForeignWindow(std::string_view title)
{
    return foreignWindows_.find(title) != foreignWindows_.end();
}

bool MemoryScreen::Wait(std::optional<std::int64_t> deadline, InputSink& sink)
{
    // With nothing scripted and no deadline nothing can arrive, so the wait fails instead of
    // blocking.
    if (script_.empty() && !deadline)
        return false;
    // When the deadline comes first, or no event remains, the clock jumps to the deadline and no
    // input is delivered; the clock never runs backwards.
    if (script_.empty() || (deadline && *deadline < script_.begin()->first)) {
        now_ = std::max(now_, *deadline);
        return true;
    }
    now_ = std::max(now_, script_.begin()->first);
    // Otherwise the clock moves to the first event's time and every event due by then is
    // delivered.
    while (!script_.empty() && script_.begin()->first <= now_) {
        const InputEvent event = script_.begin()->second;
        script_.erase(script_.begin());
        // The new picture keeps the old screen's pixels over the area both share, from the
        // top-left; the rest shows the new desktop. The swap happens before the sink hears of it.
        if (event.kind == InputEvent::Kind::DisplayChange) {
            const auto display = displays_.begin();
            raster::Picture screen = display->second;
            const std::int32_t width = std::min(screen.Width(), screen_.Width());
            for (std::int32_t y = 0; y < std::min(screen.Height(), screen_.Height()); ++y)
                std::copy(screen_.Row(y), screen_.Row(y) + width, screen.Row(y));
            desktop_ = std::move(display->second);
            screen_ = std::move(screen);
            displays_.erase(display);
        }
        sink.Input(event);
    }
    return true;
}

MemoryScreen& UseMemoryScreen(raster::Picture desktop)
{
    auto screen = std::make_unique<MemoryScreen>(std::move(desktop));
    MemoryScreen& result = *screen;
    UseScreen(std::move(screen));
    return result;
}

MemoryScreen& UseMemoryScreen(std::int32_t width, std::int32_t height)
{
    return UseMemoryScreen(raster::Picture(width, height, 0x00304050));
}

} // namespace winsys
