#pragma once

// Pictures to check frames against: a picture with given figures drawn on
// it, independently of any frame logic.

#include "figure/figure.h"
#include "platform/raster/picture.h"
#include "tests/support/pictures.h"
#include "tests/support/span_surface.h"

#include <cstdint>
#include <vector>

namespace test {

// The figure n ticks after a start on a width x height screen.
inline figure::FigureState After(int ticks, std::int32_t width, std::int32_t height)
{
    figure::FigureState state;
    state.Start(width, height);
    for (int i = 0; i < ticks; ++i)
        state.Tick([=] { return width; }, [=] { return height; });
    return state;
}

// The picture with each current figure drawn on it once.
inline raster::Picture WithFigures(raster::Picture picture,
                                   const std::vector<figure::FigureState>& figures)
{
    test::SpanSurface surface(picture, picture.Bounds());
    surface.SetInvertMode();
    for (const figure::FigureState& f : figures)
        figure::DrawFigure(surface, f.m_nCurX - figure::FIGURE_RADIUS,
                           f.m_nCurY - figure::FIGURE_RADIUS, f.m_nCurX + figure::FIGURE_RADIUS,
                           f.m_nCurY + figure::FIGURE_RADIUS, f.m_dAngle);
    return picture;
}

} // namespace test
