#pragma once

// Pictures and files to check the preview tool's outputs against: the
// screen at a tick, PNG files of every kind, and GIF frames as a viewer
// shows them.

#include "platform/raster/picture.h"

#include <gif_lib.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace preview_test {

// The screen at the frame of a tick: every earlier figure has been undrawn,
// so it is the starting picture with that tick's figure drawn on it once.
raster::Picture ScreenAt(raster::Picture desktop, int tick);

// Empty when the pictures' colours agree, else where they first differ. The
// rasteriser inverts whole pixels, unused top byte included, which no file
// keeps.
std::string Differences(const raster::Picture& actual, const raster::Picture& expected);

// The picture in a PNG written by the tool, which must be 8-bit RGB.
raster::Picture ReadRgbPng(const std::string& path);

// The starting pictures the tool must accept: every colour type, small and
// large bit depths, interlacing and transparency chunks.
struct PngForm {
    const char* name;
    int colorType;
    int bitDepth;
    int interlace = PNG_INTERLACE_NONE;
    bool transparency = false; // a tRNS chunk: palette alphas or a colour key
};

inline const PngForm PNG_FORMS[] = {
    {"rgb8", PNG_COLOR_TYPE_RGB, 8},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16},
    {"rgb8 with colour key", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, true},
    {"rgb8 interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
    {"grey1", PNG_COLOR_TYPE_GRAY, 1},
    {"grey2 interlaced", PNG_COLOR_TYPE_GRAY, 2, PNG_INTERLACE_ADAM7},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4},
    {"grey8 with colour key", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, true},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16},
    {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4},
    {"palette8 with alphas", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, true},
};

// The picture the PNG holds as 8-bit RGB, and the PNG's samples of it.
struct PngSamples {
    raster::Picture picture;
    std::vector<std::vector<std::uint16_t>> rows;
};

PngSamples MakeSamples(const PngForm& form, std::int32_t width, std::int32_t height);

// Writes with libpng's own error handling, which aborts the test on a
// failure: the files are our own and small.
void WritePng(const std::string& path, const PngForm& form, const PngSamples& samples);

// Whether the extensions before a frame ask for endless looping.
bool LoopsForever(const SavedImage& frame);

// The colours a screen shows in the animation's palette: each channel at the
// nearest of the levels 0, 51, ..., 255.
raster::Picture InPalette(const raster::Picture& screen);

// The smallest rectangle that holds every pixel in which the pictures
// differ, as left, top, width and height; one pixel in the corner when they
// agree, since a frame cannot be empty.
std::vector<int> ChangedRectangle(const raster::Picture& before, const raster::Picture& after);

// Draws a frame over what the animation showed before it, as a viewer does.
void DrawFrame(const GifFileType& gif, const SavedImage& frame, raster::Picture& shown);

// A PNG whose header claims another size, with the image data it had.
std::string WithClaimedSize(std::string png, std::uint32_t width, std::uint32_t height);

} // namespace preview_test
