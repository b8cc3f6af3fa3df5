/*
 * Runs the in-memory screen. script_ orders scripted input by virtual time, and Wait moves now_ to
 * the earliest entry or to the deadline, then hands each entry due by then to the sink. Two
 * pictures are kept: desktop_ is what reappears where a window goes, and screen_ is what shows,
 * with windows drawing straight onto it by inverting its pixels. A scripted display change carries
 * its new desktop, which takes effect only when Wait reaches it.
 */
#include "platform/screen/memory/memory_screen.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace screen {
namespace {

// What a picture shows where it overlaps from, at (0, 0): the rest of into
// keeps its own pixels.
void CopyOverlap(const raster::Picture& from, raster::Picture& into)
{
    // Only the shared top-left region is copied: from a 4x3 picture into a 2x5 one, columns 0..1
    // of rows 0..2.
    const std::int32_t width = std::min(from.Width(), into.Width());
    const std::int32_t height = std::min(from.Height(), into.Height());
    for (std::int32_t y = 0; y < height; ++y)
        std::copy(from.Row(y), from.Row(y) + width, into.Row(y));
}

} // namespace

MemoryScreen::MemoryScreen(raster::Picture desktop) : desktop_(desktop), screen_(std::move(desktop))
{
}

void MemoryScreen::At(std::int64_t time, const InputEvent& event)
{
    if (event.kind != InputEvent::Kind::DisplayChange) {
        // Entries with equal times keep the order they were scripted in, since a multimap inserts
        // after equal keys.
        script_.emplace(time, Scripted{event, std::nullopt});
        return;
    }
    // A display of that size, showing the desktop it will have by then: the
    // one of the last change scripted before it.
    const auto valid = [](int size) { return size >= 0 && size <= MAX_DISPLAY_SIZE; };
    if (!valid(event.width) || !valid(event.height))
        throw std::invalid_argument("a display of " + std::to_string(event.width) + "x" +
                                    std::to_string(event.height) + " pixels cannot be shown");
    // The desktop in force at time comes from the last display change scripted at or before it,
    // else desktop_; changes at later times are not looked at.
    const raster::Picture* before = &desktop_;
    for (auto it = script_.begin(); it != script_.end() && it->first <= time; ++it)
        if (it->second.desktop)
            before = &*it->second.desktop;
    raster::Picture desktop(event.width, event.height);
    // The old desktop's pixels carry over where the two sizes overlap.
    CopyOverlap(*before, desktop);
    ChangeDisplay(time, std::move(desktop));
}

void MemoryScreen::KeyPress(std::int64_t time, int keyCode, bool alt)
{
    // Down and up share one time, and the multimap keeps them in this order.
    At(time, {.kind = InputEvent::Kind::KeyDown, .keyCode = keyCode, .alt = alt});
    At(time, {.kind = InputEvent::Kind::KeyUp, .keyCode = keyCode, .alt = alt});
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
    const InputEvent event{.kind = InputEvent::Kind::DisplayChange,
                           .width = desktop.Width(),
                           .height = desktop.Height(),
                           .bitsPerPixel = 32};
    script_.emplace(time, Scripted{event, std::move(desktop)});
}

std::size_t MemoryScreen::VisibleWindows() const
{
    return std::size_t(std::count_if(windows_.begin(), windows_.end(),
                                     [](const auto& w) { return w.second.visible; }));
}

bool MemoryScreen::CreateWindow(WindowId id, const Rect& rect, std::string_view, bool)
{
    if (refuseWindows_)
        return false;
    // A repeated id starts over at the new rect, hidden.
    windows_[id] = {rect, false};
    return true;
}

void MemoryScreen::ShowWindow(WindowId id, bool visible)
{
    const auto it = windows_.find(id);
    // Unknown ids and unchanged states return before anything is touched; showing draws nothing,
    // as the window shows what the screen already shows.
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

void MemoryScreen::MoveWindow(WindowId id, const Rect& rect)
{
    const auto it = windows_.find(id);
    if (it == windows_.end())
        return;
    // Uncover(old, rect) restores only the part of the old rect the new one leaves: moving a
    // 10-wide window 4 pixels right restores its 4 leftmost old columns.
    const Rect old = std::exchange(it->second.rect, rect);
    // Where it comes to lie the screen shows on, as the window has no pixels
    // of its own.
    if (it->second.visible)
        Uncover(old, rect);
}

void MemoryScreen::Uncover(const Rect& r, const Rect& keep)
{
    // Clipping first keeps At within the pictures. With keep all zeros, every pixel passes, since
    // x >= 0 always holds.
    const Rect shown = Intersect(r, screen_.Bounds());
    for (std::int32_t y = shown.top; y < shown.bottom; ++y)
        for (std::int32_t x = shown.left; x < shown.right; ++x)
            if (x < keep.left || x >= keep.right || y < keep.top || y >= keep.bottom)
                screen_.At(x, y) = desktop_.At(x, y);
}

void MemoryScreen::DestroyWindow(WindowId id)
{
    // Hiding first restores the desktop under a shown window before its record is erased.
    ShowWindow(id, false);
    windows_.erase(id);
}

void MemoryScreen::InvertSpans(WindowId id, std::span<const Span> spans)
{
    const auto it = windows_.find(id);
    if (it == windows_.end() || !it->second.visible)
        return;
    const Rect& r = it->second.rect;
    // clipped_ is reused to keep its storage. Spans move from window to screen coordinates and are
    // cut to the screen, and rows off it or left empty are dropped: at window left 0, a span from
    // -5 to 3 becomes 0 to 3.
    clipped_.clear();
    for (const Span& s : spans) {
        const std::int32_t y = s.y + r.top;
        const std::int32_t x0 = std::max(s.x0 + r.left, 0);
        const std::int32_t x1 = std::min(s.x1 + r.left, screen_.Width());
        if (y >= 0 && y < screen_.Height() && x0 < x1)
            clipped_.push_back({y, x0, x1});
    }
    screen_.InvertSpans(clipped_);
}

bool MemoryScreen::ClaimTitle(std::string_view title)
{
    // No other copy shares this screen: every title but another program's
    // window's is free.
    return foreignWindows_.find(title) == foreignWindows_.end();
}

void MemoryScreen::Change(raster::Picture desktop)
{
    // The new screen starts as the new desktop, then takes the old screen over their overlap, so
    // drawings stay and only grown areas show the new desktop.
    raster::Picture screen = desktop;
    CopyOverlap(screen_, screen);
    desktop_ = std::move(desktop);
    screen_ = std::move(screen);
}

bool MemoryScreen::Wait(std::optional<std::int64_t> deadline, InputSink& sink)
{
    // With no script and no deadline nothing can arrive, so Wait reports the end.
    if (script_.empty() && !deadline)
        return false;
    // The clock alone moves on; max keeps it from going back when the deadline has already passed,
    // so now_ 500 with deadline 300 stays 500.
    if (script_.empty() || (deadline && *deadline < script_.begin()->first)) {
        now_ = std::max(now_, *deadline);
        return true;
    }
    now_ = std::max(now_, script_.begin()->first);
    // Every entry due at the new now_ is handed over in one call, and a display change updates the
    // pictures before the sink sees its event.
    while (!script_.empty() && script_.begin()->first <= now_) {
        Scripted scripted = std::move(script_.begin()->second);
        script_.erase(script_.begin());
        if (scripted.desktop)
            Change(std::move(*scripted.desktop));
        sink.Input(scripted.event);
    }
    return true;
}

} // namespace screen
