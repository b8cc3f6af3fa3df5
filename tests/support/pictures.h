#pragma once

// Pictures for the tests: a desktop on which any misplaced pixel shows, and
// comparisons of what a screen shows.

#include "platform/raster/picture.h"

#include <cstddef>
#include <cstdint>

namespace test {

// A screen shows 24 bits; the top byte of a picture's pixels is not shown.
inline constexpr std::uint32_t SHOWN_BITS = 0xFFFFFF;

inline bool SameOnScreen(std::uint32_t a, std::uint32_t b)
{
    return ((a ^ b) & SHOWN_BITS) == 0;
}

// Every pixel differs from its neighbours, so that a figure drawn one pixel
// off, or a pixel inverted twice, cannot pass for the right one. Only the
// shown bits are set, so the picture is the same on any screen.
inline raster::Picture Pattern(std::int32_t width, std::int32_t height)
{
    raster::Picture picture(width, height);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            picture.At(x, y) =
                ((std::uint32_t(x) * 0x9E3779B1u) ^ (std::uint32_t(y) * 0x85EBCA77u)) & SHOWN_BITS;
    return picture;
}

// How many pixels of two pictures of the same size show differently.
inline std::size_t DifferingOnScreen(const raster::Picture& a, const raster::Picture& b)
{
    std::size_t count = 0;
    for (std::int32_t y = 0; y < a.Height(); ++y)
        for (std::int32_t x = 0; x < a.Width(); ++x)
            count += !SameOnScreen(a.At(x, y), b.At(x, y));
    return count;
}

inline bool SameOnScreen(const raster::Picture& a, const raster::Picture& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() && DifferingOnScreen(a, b) == 0;
}

} // namespace test
