/*
 * Helpers for preview tests that build expected screens, compare pictures, and write or inspect
 * the image files a preview reads and produces. MakeSamples and WritePng work as a pair: the
 * samples hold the raw channel values that go into a PNG of a given form, together with the opaque
 * picture that decoding it should give. PaletteColour is shared by both so the palette in the file
 * matches the expected colours. The GIF helpers work on giflib's decoded frames: checking the
 * endless-loop extension, rounding colours to a six-level palette, finding changed areas and
 * painting frames. WithClaimedSize patches an encoded PNG's header to claim another size while
 * keeping its checksum valid.
 */
#include "tests/tools/preview_files.h"

#include "tests/support/figure_pictures.h"
#include "tests/tools/preview_run.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace preview_test {
namespace {

png_color PaletteColour(int index)
{
    // Bytes wrap modulo 256: index 3 gives (111, 34, 240), since 3 × 91 + 17 = 290.
    return {png_byte(index * 37), png_byte(index * 91 + 17), png_byte(255 - index * 5)};
}

} // namespace

raster::Picture ScreenAt(raster::Picture desktop, int tick)
{
    // The size is read before desktop is moved into WithFigures.
    const std::int32_t width = desktop.Width(), height = desktop.Height();
    return test::WithFigures(std::move(desktop), {test::After(tick, width, height)});
}

// Only SHOWN_BITS are compared. Every differing pixel is counted, but only the first in row order
// is described, for example "3 pixels differ, first at (4, 0): ff0000, not 00ff00". Equal pictures
// give an empty string.
std::string Differences(const raster::Picture& actual, const raster::Picture& expected)
{
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return "sizes differ";
    int count = 0;
    char first[96] = "";
    for (std::int32_t y = 0; y < actual.Height(); ++y) {
        for (std::int32_t x = 0; x < actual.Width(); ++x) {
            const std::uint32_t colour = actual.At(x, y) & test::SHOWN_BITS;
            const std::uint32_t expectedColour = expected.At(x, y) & test::SHOWN_BITS;
            if (colour != expectedColour && count++ == 0)
                std::snprintf(first, sizeof first, " first at (%d, %d): %06x, not %06x", x, y,
                              colour, expectedColour);
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ," + first;
}

// Uses libpng's simplified API. Release frees the image on every exit, including throws.
raster::Picture ReadRgbPng(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    struct Release {
        png_image& image;
        ~Release() { png_image_free(&image); }
    } release{image};
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error(path + ": " + image.message);
    // The file's own format must be plain 8-bit RGB; since it is left unchanged, decoding gives 3
    // bytes per pixel.
    if (image.format != PNG_FORMAT_RGB)
        throw std::runtime_error(path + " is not 8-bit RGB");
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    // A null background and a stride of 0 make libpng write packed rows into the buffer.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        throw std::runtime_error(path + ": " + image.message);
    raster::Picture picture(std::int32_t(image.width), std::int32_t(image.height));
    const png_byte* p = rgb.data();
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        for (std::int32_t x = 0; x < picture.Width(); ++x, p += 3)
            picture.At(x, y) = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
    return picture;
}

PngSamples MakeSamples(const PngForm& form, std::int32_t width, std::int32_t height)
{
    PngSamples samples{raster::Picture(width, height), {}};
    // For example, a bit depth of 4 gives 16 levels.
    const int levels = 1 << form.bitDepth;
    // 8-bit values scaled so that dropping the low byte gives them back.
    const auto wide = [&](int value) {
        // For example, 200 becomes 51400, or 0xC8C8, whose high byte is 200 again.
        return std::uint16_t(form.bitDepth == 16 ? value * 257 : value);
    };
    for (std::int32_t y = 0; y < height; ++y) {
        std::vector<std::uint16_t>& row = samples.rows.emplace_back();
        for (std::int32_t x = 0; x < width; ++x) {
            const int red = (x * 7 + y) & 0xff, green = (y * 11 + x * 3) & 0xff;
            const int blue = (x * y) & 0xff, alpha = (x + y * 2) & 0xff;
            std::uint32_t pixel = 0;
            switch (form.colorType) {
            case PNG_COLOR_TYPE_RGB:
            case PNG_COLOR_TYPE_RGB_ALPHA:
                row.insert(row.end(), {wide(red), wide(green), wide(blue)});
                if (form.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
                    row.push_back(wide(alpha));
                pixel = std::uint32_t(red << 16 | green << 8 | blue);
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA: {
                // Below 8 bits, grey runs through the levels and is scaled to 8 bits for the
                // picture: at depth 2, grey 2 becomes 2 × 255 / 3 = 170.
                const int grey = form.bitDepth < 8 ? (x + 2 * y) % levels : green;
                const int grey8 = form.bitDepth < 8 ? grey * 255 / (levels - 1) : grey;
                // Alpha goes into the file only; the expected pixel keeps just the colour.
                row.push_back(wide(grey));
                if (form.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                    row.push_back(wide(alpha));
                pixel = std::uint32_t(grey8 * 0x010101);
                break;
            }
            case PNG_COLOR_TYPE_PALETTE: {
                // The index wraps at the palette's size, for example modulo 4 at depth 2.
                const int index = (x + 3 * y) % levels;
                const png_color colour = PaletteColour(index);
                row.push_back(std::uint16_t(index));
                pixel = std::uint32_t(colour.red << 16 | colour.green << 8 | colour.blue);
                break;
            }
            }
            samples.picture.At(x, y) = pixel;
        }
    }
    return samples;
}

void WritePng(const std::string& path, const PngForm& form, const PngSamples& samples)
{
    // A failed fopen gives an empty File.
    const File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Destroy frees the write and info structures on every exit.
    struct Destroy {
        png_structp& png;
        png_infop& info;
        ~Destroy() { png_destroy_write_struct(&png, &info); }
    } destroy{png, info};

    const png_uint_32 width = png_uint_32(samples.picture.Width());
    const png_uint_32 height = png_uint_32(samples.picture.Height());
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, form.bitDepth, form.colorType, form.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    // The palette has one entry per possible index, and for tRNS entry i has alpha i × 7.
    if (form.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 1 << form.bitDepth; ++i) {
            palette.push_back(PaletteColour(i));
            alphas.push_back(png_byte(i * 7));
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
    // Grey and RGB forms use this colour key for transparency, while palette forms use the alphas.
    png_color_16 key{};
    key.red = key.gray = 0;
    if (form.transparency)
        png_set_tRNS(png, info, alphas.data(), int(alphas.size()), &key);
    png_write_info(png, info);
    // One byte per sample for libpng to pack, two big-endian ones for 16 bits.
    png_set_packing(png);

    std::vector<std::vector<png_byte>> bytes;
    std::vector<png_bytep> rows;
    for (const std::vector<std::uint16_t>& row : samples.rows) {
        std::vector<png_byte>& out = bytes.emplace_back();
        for (const std::uint16_t sample : row) {
            // 16-bit samples are written high byte first: 0xC8C8 becomes C8 C8.
            if (form.bitDepth == 16)
                out.push_back(png_byte(sample >> 8));
            out.push_back(png_byte(sample));
        }
        // When bytes grows, its inner vectors are moved and keep their buffers, so the pointers in
        // rows stay valid.
        rows.push_back(out.data());
    }
    // png_write_image runs the interlace passes itself when the form asks for them.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
}

bool LoopsForever(const SavedImage& frame)
{
    // Looks for a NETSCAPE2.0 application block followed by the sub-block {1, 0, 0}, which is a
    // loop count of 0, meaning forever.
    for (int i = 0; i + 1 < frame.ExtensionBlockCount; ++i) {
        const ExtensionBlock& application = frame.ExtensionBlocks[i];
        const ExtensionBlock& loop = frame.ExtensionBlocks[i + 1];
        if (application.Function == APPLICATION_EXT_FUNC_CODE && application.ByteCount == 11 &&
            std::memcmp(application.Bytes, "NETSCAPE2.0", 11) == 0 && loop.ByteCount == 3 &&
            loop.Bytes[0] == 1 && loop.Bytes[1] == 0 && loop.Bytes[2] == 0)
            return true;
    }
    return false;
}

raster::Picture InPalette(const raster::Picture& screen)
{
    raster::Picture shown(screen.Width(), screen.Height());
    for (std::int32_t y = 0; y < screen.Height(); ++y) {
        for (std::int32_t x = 0; x < screen.Width(); ++x) {
            std::uint32_t colour = 0;
            for (const int shift : {16, 8, 0})
                colour |= ((screen.At(x, y) >> shift & 0xff) + 25) / 51 * 51 << shift;
            shown.At(x, y) = colour;
        }
    }
    return shown;
}

// Returns the bounding box of differing pixels as {left, top, width, height}, scanning after's
// size. Differences at (2, 1) and (5, 3) give {2, 1, 4, 3}, and no difference gives {0, 0, 1, 1}.
std::vector<int> ChangedRectangle(const raster::Picture& before, const raster::Picture& after)
{
    int left = after.Width(), top = after.Height(), right = 0, bottom = 0;
    for (std::int32_t y = 0; y < after.Height(); ++y) {
        for (std::int32_t x = 0; x < after.Width(); ++x) {
            if (before.At(x, y) != after.At(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                // Rows are scanned in ascending order, so the last differing row sets the bottom.
                bottom = y + 1;
            }
        }
    }
    return left < right ? std::vector{left, top, right - left, bottom - top}
                        : std::vector{0, 0, 1, 1};
}

void DrawFrame(const GifFileType& gif, const SavedImage& frame, raster::Picture& shown)
{
    // The frame's own colour map takes precedence over the file's global one.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif.SColorMap;
    const GifImageDesc& place = frame.ImageDesc;
    for (int y = 0; y < place.Height; ++y) {
        for (int x = 0; x < place.Width; ++x) {
            const GifColorType colour =
                map->Colors[frame.RasterBits[std::size_t(y) * std::size_t(place.Width) +
                                             std::size_t(x)]];
            shown.At(place.Left + x, place.Top + y) =
                std::uint32_t(colour.Red << 16 | colour.Green << 8 | colour.Blue);
        }
    }
}

// The offsets assume IHDR is the first chunk: an 8-byte signature, then length at 8, type at 12,
// width at 16, height at 20, and the CRC at 29 after the 13 data bytes.
std::string WithClaimedSize(std::string png, std::uint32_t width, std::uint32_t height)
{
    const auto put = [&png](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + std::size_t(i)] = char(value >> (24 - 8 * i));
    };
    // After the signature come the header's length and type, then its width
    // and height; its checksum covers the type and the data.
    put(16, width);
    put(20, height);
    std::uint32_t crc = 0xffffffff;
    // This is standard CRC-32 over bytes 12 to 28, which are the type and the data. 0 - (crc & 1)
    // is all ones when the low bit is set, so the polynomial is applied only then.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= std::uint8_t(png[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc >> 1 ^ (0xedb88320 & (0 - (crc & 1)));
    }
    // The final complement completes the CRC-32.
    put(29, ~crc);
    return png;
}

} // namespace preview_test
