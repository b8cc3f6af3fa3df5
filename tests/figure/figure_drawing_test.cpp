/*
 * Checks what drawing a figure and painting a frame send to a drawing surface. RecordingSurface
 * turns each call into a line of text, so tests can compare exact coordinates and call order.
 * test::SpanSurface over a patterned picture checks the pixels that are left behind instead.
 * PaintFrame is checked right after Start, after one tick (through a replacement draw function
 * that records boxes and angles), and over long runs of alternating ticks and paints. Sequences
 * where paints and ticks do not alternate must leave stray figures that match states built by
 * test::After.
 */
#include "figure/figure.h"
#include "tests/support/figure_pictures.h"
#include "tests/support/span_surface.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using figure::FigureState;
using figure::PI;

// Writes down the surface calls, one line each.
class RecordingSurface final : public figure::DrawingSurface {
public:
    void SetInvertMode() override { calls.push_back("invert"); }
    void Ellipse(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) override
    {
        calls.push_back("ellipse " + std::to_string(l) + " " + std::to_string(t) + " " +
                        std::to_string(r) + " " + std::to_string(b));
    }
    void MoveTo(std::int32_t x, std::int32_t y) override
    {
        calls.push_back("moveto " + std::to_string(x) + " " + std::to_string(y));
    }
    void LineTo(std::int32_t x, std::int32_t y) override
    {
        calls.push_back("lineto " + std::to_string(x) + " " + std::to_string(y));
    }

    // Calls are kept in the order they arrive, and the tests compare the whole vector, so any
    // extra, missing or reordered call fails.
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST(DrawFigure, TruncatesArmEnds)
{
    RecordingSurface surface;
    // Angle 0 in the 80..120 box gives the first arm as a horizontal line through the centre row
    // 100, from the left edge to the right edge.
    figure::DrawFigure(surface, 80, 80, 120, 120, 0.0);
    // cos(PI / 2) is a tiny positive number for the program's PI, so the
    // upper end of the second arm truncates to 99, not 100.
    EXPECT_EQ(surface.calls, (Calls{"ellipse 80 80 120 120", "moveto 80 100", "lineto 120 100",
                                    "moveto 99 80", "lineto 100 120"}));
}

TEST(PaintFrame, StartFrameDrawsOneFigure)
{
    FigureState state;
    // On 640x480, Start puts the centre at (320, 240), so the figure's box is the centre plus or
    // minus 20: 300..340 by 220..260.
    state.Start(640, 480);
    RecordingSurface surface;
    figure::PaintFrame(surface, state);
    // The invert call comes first and is made once, before any shape is drawn.
    EXPECT_EQ(surface.calls, (Calls{"invert", "ellipse 300 220 340 260", "moveto 305 225",
                                    "lineto 334 254", "moveto 334 225", "lineto 305 254"}));
}

TEST(PaintFrame, AfterATickUndrawsThePreviousFigureFirst)
{
    FigureState state;
    state.Start(640, 480);
    // This first tick moves the centre by the start step of 2 on each axis, to (322, 242).
    state.Tick([] { return 640; }, [] { return 480; });
    RecordingSurface surface;
    std::vector<std::vector<std::int32_t>> boxes;
    std::vector<double> angles;
    // The lambda takes the place of the draw function, so its calls are recorded here rather than
    // reaching the surface.
    figure::PaintFrame(surface, state,
                       [&](figure::DrawingSurface& s, std::int32_t l, std::int32_t t,
                           std::int32_t r, std::int32_t b, double angle) {
                           EXPECT_EQ(&s, &surface);
                           boxes.push_back({l, t, r, b});
                           angles.push_back(angle);
                       });
    // Only the invert call reaches the surface, because both figures go through the lambda.
    EXPECT_EQ(surface.calls, Calls{"invert"});
    // The previous box (centre 320, 240) is drawn before the new one (centre 322, 242); drawing it
    // again in invert mode takes it off the screen.
    EXPECT_EQ(boxes,
              (std::vector<std::vector<std::int32_t>>{{300, 220, 340, 260}, {302, 222, 342, 262}}));
    // The start angle, then the one the first tick's arithmetic gives (the
    // motion test's first tick).
    EXPECT_EQ(angles, (std::vector<double>{figure::START_ANGLE,
                                           std::bit_cast<double>(0x3FEBA56143146664u)}));
}

using test::Pattern;
using test::WithFigures;

// After every paint, the screen must equal the base pattern with only the current state's figure
// on it.
TEST(PaintFrame, AlternatingTicksAndFramesLeaveExactlyOneFigure)
{
    // Small screens so that the run crosses every edge and, on the square
    // one, runs straight into the corners.
    for (const auto& [width, height] :
         {std::pair{100, 100}, std::pair{161, 120}, std::pair{97, 83}}) {
        const raster::Picture base = Pattern(width, height);
        raster::Picture screen = base;
        test::SpanSurface surface(screen, screen.Bounds());
        FigureState state;
        state.Start(width, height);
        auto width_fn = [w = width] { return w; };
        auto height_fn = [h = height] { return h; };
        // These flags record whether the centre came within 20 pixels of an edge, which is half
        // the box width, so the figure reached past the screen edge.
        bool overhangX = false, overhangY = false, corner = false;
        figure::PaintFrame(surface, state);
        for (int tick = 1; tick <= 1500; ++tick) {
            state.Tick(width_fn, height_fn);
            figure::PaintFrame(surface, state);
            ASSERT_TRUE(screen == WithFigures(base, {state}))
                << width << "x" << height << " after tick " << tick;
            const bool x = state.m_nCurX < 20 || state.m_nCurX > width - 20;
            const bool y = state.m_nCurY < 20 || state.m_nCurY > height - 20;
            overhangX |= x;
            overhangY |= y;
            corner |= x && y;
        }
        EXPECT_TRUE(overhangX && overhangY) << width << "x" << height;
        // Only the square screen is required to reach an x margin and a y margin on the same tick.
        if (width == height) {
            EXPECT_TRUE(corner);
        }
    }
}

TEST(PaintFrame, StrayFiguresWhenPaintsAndTicksDoNotAlternate)
{
    const std::int32_t width = 200, height = 150;
    struct Case {
        const char* events; // P paint, T tick, S start
        // Each number n stands for the figure of test::After(n, width, height); the expected
        // screen is the base pattern with exactly those figures drawn.
        std::vector<int> figures;
    };
    const Case cases[] = {
        {"PTPTP", {2}},
        {"PTPPTP", {0, 1, 2}},     // a paint without a tick
        {"PPTP", {0, 1}},          // a second paint before the first tick
        {"PTPTPTPSTP", {3, 0, 1}}, // a restart while running
        {"PTPTPTPSTPTP", {3, 0, 2}},
    };
    const raster::Picture base = Pattern(width, height);
    for (const Case& c : cases) {
        raster::Picture screen = base;
        test::SpanSurface surface(screen, screen.Bounds());
        FigureState state;
        state.Start(width, height);
        // Events are replayed in string order on one state and one screen, so every paint sees
        // whatever the earlier events left behind.
        for (const char* e = c.events; *e; ++e) {
            if (*e == 'P')
                figure::PaintFrame(surface, state);
            else if (*e == 'T')
                state.Tick([&] { return width; }, [&] { return height; });
            else
                state.Start(width, height);
        }
        std::vector<FigureState> expected;
        for (int n : c.figures)
            expected.push_back(test::After(n, width, height));
        EXPECT_TRUE(screen == WithFigures(base, expected)) << c.events;
    }
}

} // namespace
