#pragma once

// Runs of pixels for the tests to compare.

#include "platform/raster/geometry.h"

#include <algorithm>
#include <cstdint>

namespace test {

// The parts of the runs inside the clip.
inline raster::SpanList Intersected(const raster::SpanList& spans, const raster::Rect& clip)
{
    raster::SpanList inside;
    for (const raster::Span& s : spans) {
        const std::int32_t x0 = std::max(s.x0, clip.left);
        const std::int32_t x1 = std::min(s.x1, clip.right);
        if (s.y >= clip.top && s.y < clip.bottom && x0 < x1)
            inside.push_back({s.y, x0, x1});
    }
    return inside;
}

} // namespace test
