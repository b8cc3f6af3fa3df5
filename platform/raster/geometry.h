#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// Which pixels a primitive covers, as horizontal runs, kept apart from what is
// done to them. The rules are those of the Windows graphics device interface.
namespace raster {

// Right and bottom are exclusive, as in GDI.
struct Rect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;

    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// Covers no pixel.
inline bool IsEmpty(const Rect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// What both cover; empty, perhaps with a negative size, where they do not
// meet.
inline Rect Intersect(const Rect& a, const Rect& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// The smallest rectangle that covers both; an empty one adds nothing.
inline Rect Union(const Rect& a, const Rect& b)
{
    if (IsEmpty(a))
        return b;
    if (IsEmpty(b))
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Pixels x0 <= x < x1 of row y.
struct Span {
    std::int32_t y;
    std::int32_t x0;
    std::int32_t x1;
};

using SpanList = std::vector<Span>;

// Appends the runs of the ellipse inscribed in box, outline and interior as
// one set, clipped to clip. Every covered pixel appears once.
void AppendEllipseSpans(const Rect& box, const Rect& clip, SpanList& out);

// Appends the runs of the line from (x0, y0) to (x1, y1) as LineTo covers
// them, the end point excluded, clipped to clip. Every covered pixel appears
// once.
void AppendLineSpans(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                     const Rect& clip, SpanList& out);

} // namespace raster
