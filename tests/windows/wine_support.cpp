#include "tests/windows/wine_support.h"

#include "figure/figure.h"
#include "platform/raster/geometry.h"
#include "tests/support/span_surface.h"

#include "tests/support/pictures.h"
#include "tests/support/x11_harness.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace winetest {

using test::Process;
using x11test::Client;

std::optional<std::string> Wine32Missing()
{
    if (!std::filesystem::exists(WINE32_LOADER))
        return "wine32 is not installed: no " WINE32_LOADER " (scripts/install-deps installs it)";
    Process loader({WINE32_LOADER, "--version"});
    if (!loader.ReadLine(PATIENCE) || loader.WaitForExit(PATIENCE) != 0)
        return "this machine does not run 32-bit x86 code: " WINE32_LOADER " --version failed";
    return std::nullopt;
}

namespace {

// The pixels of a figure at some tick: the whole figure as drawn, and its
// disc alone.
struct FigurePixels {
    raster::Picture figure{WIDTH, HEIGHT};
    raster::Picture disc{WIDTH, HEIGHT};
};

FigurePixels Draw(const figure::FigureState& state)
{
    constexpr std::int32_t r = figure::FIGURE_RADIUS;
    FigurePixels pixels;
    test::SpanSurface figure(pixels.figure, pixels.figure.Bounds());
    figure.SetInvertMode();
    figure::DrawFigure(figure, state.m_nCurX - r, state.m_nCurY - r, state.m_nCurX + r,
                       state.m_nCurY + r, state.m_dAngle);
    test::SpanSurface disc(pixels.disc, pixels.disc.Bounds());
    disc.SetInvertMode();
    disc.Ellipse(state.m_nCurX - r, state.m_nCurY - r, state.m_nCurX + r, state.m_nCurY + r);
    return pixels;
}

bool OnDisc(const raster::Picture& disc, std::int32_t x, std::int32_t y)
{
    return x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT && disc.At(x, y) != 0;
}

// Within a pixel of the disc's outline: the disc's pixels with a neighbour
// off it, and their neighbours.
bool NearOutline(const raster::Picture& disc, std::int32_t x, std::int32_t y)
{
    for (std::int32_t ny = y - 1; ny <= y + 1; ++ny)
        for (std::int32_t nx = x - 1; nx <= x + 1; ++nx)
            if (OnDisc(disc, nx, ny) && (!OnDisc(disc, nx - 1, ny) || !OnDisc(disc, nx + 1, ny) ||
                                         !OnDisc(disc, nx, ny - 1) || !OnDisc(disc, nx, ny + 1)))
                return true;
    return false;
}

} // namespace

// Whether the screen shows the desktop with the figure of some tick
// inverted on it. Drawn straight on its X window, Wine has the X server draw
// the disc: its brush and then its pen, in inverting mode, so that the
// outline is inverted twice and the disc shows a pixel smaller than GDI
// covers, and the X server's outline strays from GDI's by a pixel on the
// diagonals; drawn in a surface of its own, Wine's rasteriser may stray from
// ours on the outline too. So pixels within a pixel of the outline may differ
// from our rasteriser's figure; everything else, arms included, must match
// exactly.
testing::AssertionResult ShowsAFigure(const raster::Picture& shot, const raster::Picture& desktop)
{
    std::int32_t left = WIDTH, top = HEIGHT, right = -1, bottom = -1;
    std::size_t changed = 0, notInverted = 0;
    for (std::int32_t y = 0; y < HEIGHT; ++y)
        for (std::int32_t x = 0; x < WIDTH; ++x) {
            if (test::SameOnScreen(shot.At(x, y), desktop.At(x, y)))
                continue;
            ++changed;
            notInverted += !test::SameOnScreen(shot.At(x, y), ~desktop.At(x, y));
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    if (notInverted > 0)
        return testing::AssertionFailure() << changed << " pixels differ from the desktop, "
                                           << notInverted << " of them not inverted";
    if (right < 0)
        return testing::AssertionFailure() << "nothing inverted";

    // The ticks whose figure's box holds everything inverted, in a run far
    // longer than any test's.
    constexpr std::int32_t r = figure::FIGURE_RADIUS;
    figure::FigureState state;
    state.Start(WIDTH, HEIGHT);
    std::size_t candidates = 0, fewestOff = std::size_t(-1);
    for (int tick = 0; tick <= 100'000; ++tick) {
        if (tick > 0)
            state.Tick([] { return WIDTH; }, [] { return HEIGHT; });
        if (left < state.m_nCurX - r || right > state.m_nCurX + r || top < state.m_nCurY - r ||
            bottom > state.m_nCurY + r)
            continue;
        ++candidates;
        const FigurePixels pixels = Draw(state);
        std::size_t off = 0;
        for (std::int32_t y = top - 1; y <= bottom + 1; ++y)
            for (std::int32_t x = left - 1; x <= right + 1; ++x) {
                if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT)
                    continue;
                const bool inverted = !test::SameOnScreen(shot.At(x, y), desktop.At(x, y));
                if (inverted != (pixels.figure.At(x, y) != 0) && !NearOutline(pixels.disc, x, y))
                    ++off;
            }
        if (off == 0)
            return testing::AssertionSuccess();
        fewestOff = std::min(fewestOff, off);
    }
    return testing::AssertionFailure()
           << "inverted box (" << left << "," << top << ")-(" << right << "," << bottom
           << "): " << candidates << " ticks place the figure there, the closest has " << fewestOff
           << " pixels off its outline that differ";
}

void SetWallpaper(const std::string& display, const raster::Picture& picture)
{
    Client setter(display);
    ::Display* const d = setter.Get();
    XSetCloseDownMode(d, RetainPermanent);
    // The root shows picture now, as nothing is mapped yet.
    setter.SetDesktop(picture);
    const Pixmap wallpaper =
        XCreatePixmap(d, setter.Root(), WIDTH, HEIGHT, unsigned(DefaultDepth(d, DefaultScreen(d))));
    XCopyArea(d, setter.Root(), wallpaper, DefaultGC(d, DefaultScreen(d)), 0, 0, WIDTH, HEIGHT, 0,
              0);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(d, setter.Root(), XInternAtom(d, name, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&wallpaper), 1);
    XSetWindowBackgroundPixmap(d, setter.Root(), wallpaper);
    XClearWindow(d, setter.Root());
    XSync(d, False);
}

} // namespace winetest
