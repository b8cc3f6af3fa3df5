/*
 * Keeps a window's picture in two pixel buffers that take turns with the compositor, and tracks
 * the damage since the last commit. Invert writes a primitive's runs into each buffer not held and
 * queues them in each held one. Ready names a free buffer to commit; Committed marks it held and
 * clears the damage. Released replays the queued runs into the buffer, and CopyTo reads the
 * picture even while both buffers are held.
 */
#include "platform/screen/wayland/double_buffer.h"

#include "platform/raster/picture.h"

#include <algorithm>
#include <cstring>

namespace screen::wayland {
namespace {

using raster::Rect;
using raster::Span;

// Damage of more primitives than this is sent as their bounds.
constexpr std::size_t MAX_DAMAGE_RECTS = 32;

// Runs match only if both lists have the same count and every pair has the same row and ends, so a
// primitive drawn again with identical runs is recognised.
bool SameRuns(std::span<const Span> a, std::span<const Span> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Span& s, const Span& t) {
        return s.y == t.y && s.x0 == t.x0 && s.x1 == t.x1;
    });
}

} // namespace

void DoubleBuffer::Reset(const PixelView& first, const PixelView& second)
{
    Clear();
    buffers_[0].view = first;
    buffers_[1].view = second;
    // The whole picture counts as damage, so the first Ready() names buffer 0.
    damage_.push_back({0, 0, first.width, first.height});
}

void DoubleBuffer::Clear()
{
    for (Buffer& b : buffers_) {
        b.view = {};
        b.held = false;
        b.missingRuns.clear();
        b.missingEnds.clear();
    }
    damage_.clear();
}

void DoubleBuffer::Invert(std::span<const Span> runs)
{
    if (!HasBuffers() || runs.empty())
        return;
    // Bounds of all rows, e.g. runs {y4, x2..6} and {y5, x3..8} give left 2, top 4, right 8,
    // bottom 6.
    Rect changed{runs.front().x0, runs.front().y, runs.front().x1, runs.front().y + 1};
    for (const Span& s : runs)
        changed = Union(changed, {s.x0, s.y, s.x1, s.y + 1});
    AddDamage(changed);
    for (Buffer& b : buffers_) {
        if (b.held)
            b.Keep(runs);
        else
            raster::InvertSpans(b.view.pixels, b.view.rowLength, runs);
    }
}

void DoubleBuffer::Buffer::Keep(std::span<const Span> runs)
{
    // A held buffer that already queued identical runs is already where it would be after
    // inverting them twice, so that entry is dropped instead of adding a second one.
    for (std::size_t i = 0; i < missingEnds.size(); ++i) {
        const std::size_t start = i == 0 ? 0 : missingEnds[i - 1];
        const std::size_t end = missingEnds[i];
        if (!SameRuns({missingRuns.data() + start, end - start}, runs))
            continue;
        missingRuns.erase(missingRuns.begin() + std::ptrdiff_t(start),
                          missingRuns.begin() + std::ptrdiff_t(end));
        missingEnds.erase(missingEnds.begin() + std::ptrdiff_t(i));
        // Later ends shift down by the removed count: with ends {3,5}, removing primitive 0 leaves
        // {2}.
        for (std::size_t j = i; j < missingEnds.size(); ++j)
            missingEnds[j] -= end - start;
        return;
    }
    missingRuns.insert(missingRuns.end(), runs.begin(), runs.end());
    missingEnds.push_back(missingRuns.size());
}

void DoubleBuffer::Buffer::CatchUp()
{
    // The primitives' runs may overlap one another's; inverting each run in
    // turn gives what inverting each primitive in turn does.
    raster::InvertSpans(view.pixels, view.rowLength, missingRuns);
    missingRuns.clear();
    missingEnds.clear();
}

void DoubleBuffer::AddDamage(const Rect& changed)
{
    // A frame's primitives overlap, and the one before's too: one rectangle
    // for all of them is hardly larger.
    for (Rect& d : damage_) {
        if (!IsEmpty(Intersect(d, changed))) {
            d = Union(d, changed);
            return;
        }
    }
    // The first rectangle that intersects is grown in place; only a disjoint change adds one, and
    // a 33rd collapses them all into their bounds.
    damage_.push_back(changed);
    if (damage_.size() <= MAX_DAMAGE_RECTS)
        return;
    Rect all = damage_.front();
    for (const Rect& d : damage_)
        all = Union(all, d);
    damage_.assign(1, all);
}

std::optional<std::size_t> DoubleBuffer::Ready() const
{
    // If the compositor holds both, the frame goes with the next release:
    // the saver never waits for it.
    if (damage_.empty() || !HasBuffers())
        return std::nullopt;
    // The lowest-numbered free buffer is chosen.
    for (std::size_t i = 0; i < COUNT; ++i)
        if (!buffers_[i].held)
            return i;
    return std::nullopt;
}

void DoubleBuffer::Committed(std::size_t buffer)
{
    buffers_[buffer].held = true;
    damage_.clear();
}

void DoubleBuffer::Released(std::size_t buffer)
{
    Buffer& b = buffers_[buffer];
    // A release of a buffer not marked held leaves its queue untouched.
    if (!b.held)
        return;
    b.held = false;
    b.CatchUp();
}

void DoubleBuffer::CopyTo(const PixelView& target, const Rect& to, const Rect& from) const
{
    if (!HasBuffers())
        return;
    // A buffer the compositor does not hold has every change; else the first,
    // and then what it lacks.
    const auto free =
        std::find_if(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return !b.held; });
    // Only held buffers queue runs and release empties the queue, so a free source replays nothing
    // below.
    const Buffer& source = free != buffers_.end() ? *free : buffers_[0];
    const Rect kept = Intersect(to, from);
    if (IsEmpty(kept))
        return;
    for (std::int32_t y = kept.top; y < kept.bottom; ++y)
        std::memcpy(target.Row(y - to.top) + (kept.left - to.left),
                    source.view.Row(y - from.top) + (kept.left - from.left),
                    std::size_t(kept.right - kept.left) * sizeof(std::uint32_t));
    for (const Span& s : source.missingRuns) {
        // Runs are in buffer pixels; adding from's corner puts them in shared coordinates, where
        // they are clipped to kept and then moved by to's corner, e.g. x 5..20 at from.left 100
        // becomes 105..120.
        const std::int32_t y = s.y + from.top;
        const std::int32_t x0 = std::max(s.x0 + from.left, kept.left);
        const std::int32_t x1 = std::min(s.x1 + from.left, kept.right);
        if (y < kept.top || y >= kept.bottom || x0 >= x1)
            continue;
        const Span moved{y - to.top, x0 - to.left, x1 - to.left};
        raster::InvertSpans(target.pixels, target.rowLength, {&moved, 1});
    }
}

} // namespace screen::wayland
