// blinkorb-preview, run as a user runs it: its arguments, its exit status and
// the files it leaves. What it wrote is read back with libpng and giflib and
// compared with what the figure and the rasteriser draw.

#include "figure/figure.h"
#include "platform/raster/picture.h"
#include "tests/support/figure_pictures.h"
#include "tools/preview/builtin_picture.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A directory of the test's own, removed with all it holds.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (fs::path(testing::TempDir()) / "preview-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a directory under " + testing::TempDir());
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& Path() const { return path_; }

    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string ReadAll(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    char buffer[4096];
    while (const std::size_t length = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, length);
    return text;
}

struct Outcome {
    int status; // the exit status, or -1 when the tool was killed by a signal
    std::string out;
    std::string err;
};

// Starts the tool with its standard output and error on the descriptors
// given, and with the signals it handles at their defaults, whatever the test
// itself was started with (a shell's background job ignores SIGINT).
pid_t StartPreview(const std::vector<std::string>& arguments, int out, int err)
{
    std::vector<char*> argv{const_cast<char*>(BLINKORB_PREVIEW)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, BLINKORB_PREVIEW, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error(std::string("cannot run the tool: ") + std::strerror(error));
    return pid;
}

// The exit status, or -1 when the tool was killed by a signal.
int WaitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Outcome RunPreview(const std::vector<std::string>& arguments)
{
    const File out(std::tmpfile()), err(std::tmpfile());
    if (!out || !err)
        throw std::runtime_error("cannot capture the tool's output");
    const int status = WaitFor(StartPreview(arguments, fileno(out.get()), fileno(err.get())));
    return {status, ReadAll(out.get()), ReadAll(err.get())};
}

// The screen at the frame of a tick: every earlier figure has been undrawn,
// so it is the starting picture with that tick's figure drawn on it once.
raster::Picture ScreenAt(raster::Picture desktop, int tick)
{
    const std::int32_t width = desktop.Width(), height = desktop.Height();
    return test::WithFigures(std::move(desktop), {test::After(tick, width, height)});
}

// Empty when the pictures' colours agree, else where they first differ. The
// rasteriser inverts whole pixels, unused top byte included, which no file
// keeps.
std::string Differences(const raster::Picture& actual, const raster::Picture& expected)
{
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return "sizes differ";
    int count = 0;
    char first[96] = "";
    for (std::int32_t y = 0; y < actual.Height(); ++y) {
        for (std::int32_t x = 0; x < actual.Width(); ++x) {
            const std::uint32_t colour = actual.At(x, y) & 0xffffff;
            const std::uint32_t expectedColour = expected.At(x, y) & 0xffffff;
            if (colour != expectedColour && count++ == 0)
                std::snprintf(first, sizeof first, " first at (%d, %d): %06x, not %06x", x, y,
                              colour, expectedColour);
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ," + first;
}

// The picture in a PNG written by the tool, which must be 8-bit RGB.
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
    if (image.format != PNG_FORMAT_RGB)
        throw std::runtime_error(path + " is not 8-bit RGB");
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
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

// The starting pictures the tool must accept: every colour type, small and
// large bit depths, interlacing and transparency chunks.
struct PngForm {
    const char* name;
    int colorType;
    int bitDepth;
    int interlace = PNG_INTERLACE_NONE;
    bool transparency = false; // a tRNS chunk: palette alphas or a colour key
};

const PngForm PNG_FORMS[] = {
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

png_color PaletteColour(int index)
{
    return {png_byte(index * 37), png_byte(index * 91 + 17), png_byte(255 - index * 5)};
}

// The picture the PNG holds as 8-bit RGB, and the PNG's samples of it.
struct PngSamples {
    raster::Picture picture;
    std::vector<std::vector<std::uint16_t>> rows;
};

PngSamples MakeSamples(const PngForm& form, std::int32_t width, std::int32_t height)
{
    PngSamples samples{raster::Picture(width, height), {}};
    const int levels = 1 << form.bitDepth;
    // 8-bit values scaled so that dropping the low byte gives them back.
    const auto wide = [&](int value) {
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
                const int grey = form.bitDepth < 8 ? (x + 2 * y) % levels : green;
                const int grey8 = form.bitDepth < 8 ? grey * 255 / (levels - 1) : grey;
                row.push_back(wide(grey));
                if (form.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                    row.push_back(wide(alpha));
                pixel = std::uint32_t(grey8 * 0x010101);
                break;
            }
            case PNG_COLOR_TYPE_PALETTE: {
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

// Writes with libpng's own error handling, which aborts the test on a
// failure: the files are our own and small.
void WritePng(const std::string& path, const PngForm& form, const PngSamples& samples)
{
    const File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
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
    if (form.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 1 << form.bitDepth; ++i) {
            palette.push_back(PaletteColour(i));
            alphas.push_back(png_byte(i * 7));
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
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
            if (form.bitDepth == 16)
                out.push_back(png_byte(sample >> 8));
            out.push_back(png_byte(sample));
        }
        rows.push_back(out.data());
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
}

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

Gif ReadGif(const std::string& path)
{
    int error = D_GIF_SUCCEEDED;
    Gif gif(DGifOpenFileName(path.c_str(), &error));
    if (!gif)
        throw std::runtime_error(path + ": " + GifErrorString(error));
    if (DGifSlurp(gif.get()) == GIF_ERROR)
        throw std::runtime_error(path + ": " + GifErrorString(gif->Error));
    return gif;
}

// Whether the extensions before a frame ask for endless looping.
bool LoopsForever(const SavedImage& frame)
{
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

// The colours a screen shows in the animation's palette: each channel at the
// nearest of the levels 0, 51, ..., 255.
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

// The smallest rectangle that holds every pixel in which the pictures
// differ, as left, top, width and height; one pixel in the corner when they
// agree, since a frame cannot be empty.
std::vector<int> ChangedRectangle(const raster::Picture& before, const raster::Picture& after)
{
    int left = after.Width(), top = after.Height(), right = 0, bottom = 0;
    for (std::int32_t y = 0; y < after.Height(); ++y) {
        for (std::int32_t x = 0; x < after.Width(); ++x) {
            if (before.At(x, y) != after.At(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = y + 1;
            }
        }
    }
    return left < right ? std::vector{left, top, right - left, bottom - top}
                        : std::vector{0, 0, 1, 1};
}

// Draws a frame over what the animation showed before it, as a viewer does.
void DrawFrame(const GifFileType& gif, const SavedImage& frame, raster::Picture& shown)
{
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

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Asked for, the usage goes to standard output; a run that would write
// nothing is a mistake, answered with the usage on standard error.
// A PNG whose header claims another size, with the image data it had.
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
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= std::uint8_t(png[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc >> 1 ^ (0xedb88320 & (0 - (crc & 1)));
    }
    put(29, ~crc);
    return png;
}

TEST(PreviewTest, ShowsTheUsageWhenAskedOrWhenNoOutputIsNamed)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{"--size", "64x48", "--ticks", "3"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome run = RunPreview(c.arguments);
        EXPECT_EQ(run.status, c.status);
        const std::string& usage = c.status == 0 ? run.out : run.err;
        EXPECT_EQ(usage.rfind("usage: blinkorb-preview [--size WxH]", 0), 0u) << usage;
        EXPECT_EQ(c.status == 0 ? run.err : run.out, "");
    }
}

// Every refusal: status 2, one line on standard error that names the cause,
// and no output file, not even a temporary one, in the directory the outputs
// were meant for.
TEST(PreviewTest, RefusesWhatItCannotDoAndLeavesNothingBehind)
{
    ScratchDir inputs;
    const PngForm rgb{"rgb8", PNG_COLOR_TYPE_RGB, 8};
    WritePng(inputs / "64x48.png", rgb, MakeSamples(rgb, 64, 48));
    WritePng(inputs / "48x64.png", rgb, MakeSamples(rgb, 48, 64));
    std::ofstream(inputs / "text.png") << "not a picture\n";
    std::ofstream(inputs / "empty.png").flush();
    {
        std::ifstream whole(inputs / "64x48.png", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(whole), {}};
        // Cut inside the image data: the header reads, the rows do not.
        std::ofstream(inputs / "cut.png", std::ios::binary)
            << bytes.substr(0, bytes.size() * 2 / 3);
        // One byte of the image data changed: its chunk's checksum fails.
        std::string damaged = bytes;
        damaged[damaged.size() / 2] ^= 0x10;
        std::ofstream(inputs / "damaged.png", std::ios::binary) << damaged;
        // Small files that claim many pixels.
        std::ofstream(inputs / "promise.png", std::ios::binary)
            << WithClaimedSize(bytes, 16384, 16384);
        std::ofstream(inputs / "huge.png", std::ios::binary)
            << WithClaimedSize(bytes, 3'000'000, 16384);
    }
    const struct {
        std::vector<std::string> arguments;
        std::string cause = ""; // a part of the message
    } cases[] = {
        {{"--bogus"}},
        {{"stray"}},
        {{"-ticks", "3"}},
        {{"--ticks"}},
        {{"--size"}},
        {{"--ticks", "-1"}},
        {{"--ticks", "two"}},
        {{"--ticks", "1.5"}},
        {{"--ticks", "3x"}},
        {{"--ticks", ""}},
        {{"--ticks", "8640001"}, "from 0 to 8640000"},
        {{"--ticks", "99999999999999999999"}},
        {{"--size", "640"}},
        {{"--size", "640x"}},
        {{"--size", "x480"}},
        {{"--size", "640x480x2"}},
        {{"--size", "640X480"}},
        {{"--size", " 640x480"}},
        {{"--size", "0x480"}},
        {{"--size", "640x0"}},
        {{"--size", "-640x480"}},
        {{"--size", "16385x16"}},
        {{"--size", "16x16385"}},
        {{"--size", "4294967360x480"}},
        {{"--every", "2"}},
        {{"--gif", "{out}/run.gif", "--every", "0"}},
        {{"--gif", "{out}/run.gif", "--every", "-4"}},
        {{"--gif", "{out}/run.gif", "--every", "65536"}},
        {{"--size", "64x48", "--picture", "{in}/missing.png"}, "missing.png: No such file"},
        {{"--size", "64x48", "--picture", "{in}"}, "is a directory"},
        {{"--size", "64x48", "--picture", "{in}/text.png"}, "text.png: not a PNG file"},
        {{"--size", "64x48", "--picture", "{in}/empty.png"}, "empty.png: not a PNG file"},
        {{"--size", "64x48", "--picture", "{in}/cut.png"}, "cut.png: truncated"},
        {{"--size", "64x48", "--picture", "{in}/damaged.png"}, "damaged.png: damaged"},
        {{"--size", "64x48", "--picture", "{in}/48x64.png"}, "48x64.png is 48x64, not 64x48"},
        {{"--picture", "{in}/64x48.png"}, "64x48.png is 64x48, not 1024x768"},
        {{"--size", "16384x16384", "--picture", "{in}/promise.png"},
         "promise.png: truncated (too short"},
        {{"--picture", "{in}/huge.png"}, "huge.png is too large: 3000000x16384, not 1024x768"},
        {{"--picture", ""}, "--picture needs a file name"},
        {{"--trace", ""}, "--trace needs a file name"},
        {{"--size", "64x48", "--trace", "{out}/missing/trace.csv"}, "No such file"},
        {{"--size", "64x48", "--gif", "{out}/missing/run.gif"}, "No such file"},
        {{"--size", "64x48", "--trace", "{in}/64x48.png/trace.csv"}, "Not a directory"},
        {{"--size", "64x48", "--ticks", "5", "--gif", "{out}/run.gif", "--trace", "{out}/dir"},
         "dir: Is a directory"},
        // One file for two outputs, however it is named.
        {{"--trace", "{out}/frame.png"}, "--out and --trace name the same file"},
        {{"--gif", "{out}/dir/../frame.png"}, "--out and --gif name the same file"},
        {{"--trace", "{out}/link.png"}, "--out and --trace name the same file"},
        {{"--trace", "-", "--gif", "-"}, "--trace and --gif name the same file"},
    };
    for (const auto& c : cases) {
        ScratchDir outputs;
        fs::create_directory(outputs / "dir");
        fs::create_symlink("frame.png", outputs / "link.png");
        std::vector<std::string> arguments{"--out", outputs / "frame.png"};
        for (std::string argument : c.arguments) {
            for (const auto& [name, dir] :
                 {std::pair{"{in}", &inputs}, std::pair{"{out}", &outputs}}) {
                if (const auto at = argument.find(name); at != std::string::npos)
                    argument.replace(at, std::strlen(name), dir->Path().string());
            }
            arguments.push_back(argument);
        }
        SCOPED_TRACE("blinkorb-preview " + testing::PrintToString(arguments));

        const Outcome run = RunPreview(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("blinkorb-preview: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_EQ(outputs.Names(), (std::set<std::string>{"dir", "link.png"}));
    }
}

// The screen at the frame of the last tick is the built-in picture with the
// figure's frames drawn on it, the last one not yet undrawn.
TEST(PreviewTest, OutIsTheScreenAtTheFrameOfTheLastTick)
{
    for (const int ticks : {0, 1, 5}) {
        SCOPED_TRACE("--ticks " + std::to_string(ticks));
        ScratchDir dir;
        const Outcome run = RunPreview(
            {"--size", "320x240", "--ticks", std::to_string(ticks), "--out", dir / "frame.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");

        const raster::Picture desktop = preview::BuiltInPicture(320, 240);
        const raster::Picture expected = ScreenAt(desktop, ticks);
        ASSERT_NE(Differences(expected, desktop), "") << "the figure changes nothing";
        EXPECT_EQ(Differences(ReadRgbPng(dir / "frame.png"), expected), "");
        EXPECT_EQ(dir.Names(), std::set<std::string>{"frame.png"});
    }
}

TEST(PreviewTest, StartsFromAPictureOfAnyPngKind)
{
    for (const PngForm& form : PNG_FORMS) {
        SCOPED_TRACE(form.name);
        ScratchDir dir;
        const PngSamples samples = MakeSamples(form, 64, 48);
        WritePng(dir / "start.png", form, samples);
        const Outcome run = RunPreview(
            {"--size", "64x48", "--picture", dir / "start.png", "--out", dir / "frame.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Differences(ReadRgbPng(dir / "frame.png"), ScreenAt(samples.picture, 0)), "");
    }
}

TEST(PreviewTest, TraceHasTheFigureAfterEveryTick)
{
    ScratchDir dir;
    const Outcome run =
        RunPreview({"--size", "640x480", "--ticks", "111", "--trace", dir / "run.csv"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> lines = Lines(dir / "run.csv");
    ASSERT_EQ(lines.size(), 1u + 112u);
    EXPECT_EQ(lines[0], "tick,cur_x,cur_y,prev_x,prev_y,step_x,step_y,angle,prev_angle");
    EXPECT_EQ(lines[1], "0,320,240,320,240,2,2,0x3fe921fb54411744,0x3fe921fb54411744");
    EXPECT_EQ(lines[2].rfind("1,322,242,320,240,2,2,", 0), 0u) << lines[2];
    // Past the bottom margin: heading up again.
    EXPECT_EQ(lines[112].rfind("111,542,462,540,460,2,-2,", 0), 0u) << lines[112];

    for (int tick = 0; tick <= 111; ++tick) {
        const figure::FigureState figure = test::After(tick, 640, 480);
        char row[160];
        std::snprintf(
            row, sizeof row, "%d,%d,%d,%d,%d,%d,%d,0x%016llx,0x%016llx", tick, figure.m_nCurX,
            figure.m_nCurY, figure.m_nPrevX, figure.m_nPrevY, figure.m_nStepX, figure.m_nStepY,
            static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(figure.m_dAngle)),
            static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(figure.m_dPrevAngle)));
        EXPECT_EQ(lines[std::size_t(tick) + 1], row);
    }
}

// Every frame shows the screen of its tick in the palette, pixel for pixel;
// each after the first holds just the rectangle that changed.
TEST(PreviewTest, GifHasAFrameEveryKTicksFromTheFirst)
{
    const struct {
        int ticks;
        std::vector<std::string> every; // the option, if given
        int delay;
        std::vector<int> frames; // the ticks shown
    } cases[] = {
        {10, {}, 4, {0, 4, 8}},
        {9, {"--every", "3"}, 3, {0, 3, 6, 9}},
        {3, {"--every", "1"}, 1, {0, 1, 2, 3}},
        {2, {"--every", "5"}, 5, {0}},
    };
    const raster::Picture desktop = preview::BuiltInPicture(160, 120);
    for (const auto& c : cases) {
        SCOPED_TRACE("--ticks " + std::to_string(c.ticks) + " --every " + std::to_string(c.delay));
        ScratchDir dir;
        std::vector<std::string> arguments{
            "--size", "160x120", "--ticks", std::to_string(c.ticks), "--gif", dir / "run.gif"};
        arguments.insert(arguments.end(), c.every.begin(), c.every.end());
        const Outcome run = RunPreview(arguments);
        ASSERT_EQ(run.status, 0) << run.err;

        const Gif gif = ReadGif(dir / "run.gif");
        EXPECT_EQ(gif->SWidth, 160);
        EXPECT_EQ(gif->SHeight, 120);
        ASSERT_EQ(gif->ImageCount, int(c.frames.size()));
        EXPECT_TRUE(LoopsForever(gif->SavedImages[0]));
        raster::Picture shown(160, 120);
        std::optional<raster::Picture> before;
        for (int i = 0; i < gif->ImageCount; ++i) {
            SCOPED_TRACE("frame of tick " + std::to_string(c.frames[std::size_t(i)]));
            const SavedImage& frame = gif->SavedImages[i];
            const raster::Picture expected = InPalette(ScreenAt(desktop, c.frames[std::size_t(i)]));
            const std::vector<int> place{frame.ImageDesc.Left, frame.ImageDesc.Top,
                                         frame.ImageDesc.Width, frame.ImageDesc.Height};
            const std::vector<int> changed =
                before ? ChangedRectangle(*before, expected) : std::vector{0, 0, 160, 120};
            EXPECT_EQ(place, changed);
            GraphicsControlBlock timing{};
            ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &timing), GIF_OK);
            EXPECT_EQ(timing.DelayTime, c.delay);
            EXPECT_EQ(timing.DisposalMode, DISPOSE_DO_NOT);
            DrawFrame(*gif, frame, shown);
            EXPECT_EQ(Differences(shown, expected), "");
            before = expected;
        }
    }
}

// The four seconds the run script shows fit in a small file.
TEST(PreviewTest, GifOfAShortRunIsSmall)
{
    ScratchDir dir;
    const Outcome run = RunPreview({"--ticks", "400", "--gif", dir / "run.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LE(fs::file_size(dir / "run.gif"), 400'000u);
    EXPECT_EQ(ReadGif(dir / "run.gif")->ImageCount, 101);
}

// All three outputs from one run, and no temporary file beside them.
TEST(PreviewTest, WritesEveryOutputOfOneRun)
{
    ScratchDir dir;
    const Outcome run = RunPreview({"--size", "96x64", "--ticks", "7", "--out", dir / "frame.png",
                                    "--trace", dir / "run.csv", "--gif", dir / "run.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"frame.png", "run.csv", "run.gif"}));
    EXPECT_EQ(
        Differences(ReadRgbPng(dir / "frame.png"), ScreenAt(preview::BuiltInPicture(96, 64), 7)),
        "");
    EXPECT_EQ(Lines(dir / "run.csv").size(), 1u + 8u);
    EXPECT_EQ(ReadGif(dir / "run.gif")->ImageCount, 2);
}

std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Outputs go where their names lead: through a link to its target, even one
// not made yet; into an existing file, whose mode stays; straight into a
// FIFO; and to standard output for "-".
TEST(PreviewTest, WritesWhereTheNamesLead)
{
    ScratchDir dir;
    const std::vector<std::string> run{"--size", "96x64", "--ticks", "9"};
    const auto with = [&run](std::vector<std::string> outputs) {
        outputs.insert(outputs.begin(), run.begin(), run.end());
        return outputs;
    };
    ASSERT_EQ(RunPreview(with({"--out", dir / "plain.png", "--trace", dir / "plain.csv"})).status,
              0);
    const std::string png = Contents(dir / "plain.png"), csv = Contents(dir / "plain.csv");

    std::ofstream(dir / "kept.csv") << "older\n";
    ASSERT_EQ(::chmod((dir / "kept.csv").c_str(), 0640), 0);
    fs::create_symlink("kept.csv", dir / "link.csv");
    fs::create_symlink("new.png", dir / "link.png");
    const Outcome linked =
        RunPreview(with({"--out", dir / "link.png", "--trace", dir / "link.csv"}));
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(fs::read_symlink(dir / "link.csv"), "kept.csv");
    EXPECT_EQ(fs::read_symlink(dir / "link.png"), "new.png");
    EXPECT_EQ(Contents(dir / "kept.csv"), csv);
    EXPECT_EQ(Contents(dir / "new.png"), png);
    EXPECT_EQ(fs::status(dir / "kept.csv").permissions(), fs::perms(0640));

    // Open for reading first, so that the tool's opening does not wait; the
    // trace is far smaller than a pipe holds.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(reader, -1);
    const Outcome piped = RunPreview(with({"--out", "-", "--trace", dir / "fifo"}));
    std::string fromFifo;
    char buffer[4096];
    for (ssize_t length; (length = ::read(reader, buffer, sizeof buffer)) > 0;)
        fromFifo.append(buffer, std::size_t(length));
    ::close(reader);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == png) << "standard output differs from the PNG file";
    EXPECT_EQ(fromFifo, csv);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    // Standard output by the name of its link, here a file already deleted.
    const Outcome named = RunPreview(with({"--trace", "/dev/stdout"}));
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, csv);

    EXPECT_EQ(dir.Names(), (std::set<std::string>{"plain.png", "plain.csv", "kept.csv", "link.csv",
                                                  "link.png", "new.png", "fifo"}));
}

// A long run, ended by a signal once its outputs' temporary files exist (by
// then the handler is in place): none is left, the status is 128 plus the
// signal's number, and one line says why. The run would take hours.
TEST(PreviewTest, ASignalLeavesNothingBehind)
{
    const struct {
        int signal;
        const char* line;
    } cases[] = {
        {SIGINT, "blinkorb-preview: interrupted\n"},
        {SIGTERM, "blinkorb-preview: terminated\n"},
        {SIGHUP, "blinkorb-preview: hung up\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        const File out(std::tmpfile()), err(std::tmpfile());
        const pid_t pid = StartPreview({"--ticks", "8640000", "--out", dir / "frame.png", "--trace",
                                        dir / "run.csv", "--gif", dir / "run.gif"},
                                       fileno(out.get()), fileno(err.get()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dir.Names().size() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool started = dir.Names().size() == 3;
        // Past the second after which a terminal would show progress.
        if (started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ::kill(pid, started ? c.signal : SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(started) << "no temporary files within a minute";
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_EQ(dir.Names(), std::set<std::string>{});
        EXPECT_EQ(ReadAll(out.get()), "");
        EXPECT_EQ(ReadAll(err.get()), c.line);
    }
}

// The terminal's output from now until the pattern has appeared, or with
// untilClosed until the tool's end is closed; at most a minute of it.
std::string ReadTerminal(int terminal, const std::regex& pattern, bool untilClosed)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!untilClosed && std::regex_search(text, pattern))
            break;
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t length = ::read(terminal, buffer, sizeof buffer);
        if (length <= 0)
            break; // EIO once the tool has closed its end
        text.append(buffer, std::size_t(length));
    }
    return text;
}

// On a terminal, a run that lasts more than a second says how far it has got
// on one line, rewritten in place; a signal's line starts on a fresh one.
TEST(PreviewTest, ShowsProgressOnATerminal)
{
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(terminal, -1);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int toolEnd = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_NE(toolEnd, -1);
    ScratchDir dir;
    const File out(std::tmpfile());
    const pid_t pid =
        StartPreview({"--ticks", "8640000", "--gif", dir / "run.gif"}, fileno(out.get()), toolEnd);
    ::close(toolEnd);

    const std::regex progress(
        "\rblinkorb-preview: tick [1-9][0-9]* of 8640000, [0-9]+ ticks/s\x1b\\[K");
    const std::string shown = ReadTerminal(terminal, progress, false);
    ::kill(pid, SIGINT);
    const std::string end = ReadTerminal(terminal, progress, true);
    const int status = WaitFor(pid);
    ::close(terminal);

    EXPECT_TRUE(std::regex_search(shown, progress)) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    // The terminal turns each newline into a carriage return and a newline.
    EXPECT_TRUE(
        std::regex_search(shown + end, std::regex("\\[K\r\nblinkorb-preview: interrupted\r\n$")))
        << shown + end;
    EXPECT_EQ(status, 130);
    EXPECT_EQ(dir.Names(), std::set<std::string>{});
}

} // namespace
