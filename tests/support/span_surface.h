#pragma once

// The figure's drawing surface over the rasteriser, for drawing frames without
// a window system: each primitive's runs, clipped to the clip rectangle, are
// handed in one call to a target that inverts them (a raster::Picture, or
// anything else with InvertSpans). Only the inverting mode draws; before
// SetInvertMode primitives change nothing.

#include "figure/surface.h"
#include "platform/raster/geometry.h"

#include <cstdint>
#include <span>

namespace test {

template <class Target> class SpanSurface final : public figure::DrawingSurface {
public:
    SpanSurface(Target& target, const raster::Rect& clip) : target_(target), clip_(clip) {}

    void SetInvertMode() override { inverting_ = true; }

    void Ellipse(std::int32_t left, std::int32_t top, std::int32_t right,
                 std::int32_t bottom) override
    {
        if (!inverting_)
            return;
        raster::AppendEllipseSpans({left, top, right, bottom}, clip_, spans_);
        Flush();
    }

    void MoveTo(std::int32_t x, std::int32_t y) override
    {
        x_ = x;
        y_ = y;
    }

    void LineTo(std::int32_t x, std::int32_t y) override
    {
        if (inverting_) {
            raster::AppendLineSpans(x_, y_, x, y, clip_, spans_);
            Flush();
        }
        x_ = x;
        y_ = y;
    }

private:
    void Flush()
    {
        if (!spans_.empty())
            target_.InvertSpans(std::span<const raster::Span>(spans_));
        spans_.clear();
    }

    Target& target_;
    const raster::Rect clip_;
    bool inverting_ = false;
    std::int32_t x_ = 0;
    std::int32_t y_ = 0;
    raster::SpanList spans_;
};

} // namespace test
