// blinkorb-preview, run as a user runs it: its arguments, its exit status and
// the pictures, traces and animations it writes. What it wrote is read back
// with libpng and giflib and compared with what the figure and the
// rasteriser draw.

#include "figure/figure.h"
#include "platform/raster/picture.h"
#include "tests/support/figure_pictures.h"
#include "tests/tools/preview_files.h"
#include "tests/tools/preview_run.h"
#include "tools/preview/builtin_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace preview_test {
namespace {

// Asked for, the usage goes to standard output; a run that would write
// nothing is a mistake, answered with the usage on standard error.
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
// were meant for. Each comes before anything large is allocated, whatever a
// file claims: the tool runs with little memory.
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
        // The widest a PNG can be: a row of it alone is gigabytes.
        std::ofstream(inputs / "wide.png", std::ios::binary)
            << WithClaimedSize(bytes, 2'147'483'647, 1);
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
        {{"--picture", "{in}/wide.png"}, "wide.png is 2147483647x1, not 1024x768"},
        {{"--size", "16384x16384", "--picture", "{in}/wide.png"},
         "wide.png is 2147483647x1, not 16384x16384"},
        {{"--picture", ""}, "--picture needs a file name"},
        {{"--trace", ""}, "--trace needs a file name"},
        {{"--size", "64x48", "--trace", "{out}/missing/trace.csv"}, "No such file"},
        {{"--size", "64x48", "--gif", "{out}/missing/run.gif"}, "No such file"},
        {{"--size", "64x48", "--trace", "{in}/64x48.png/trace.csv"}, "Not a directory"},
        // One byte past the longest name a folder may hold.
        {{"--size", "64x48", "--trace", "{out}/" + std::string(252, 'n') + ".csv"},
         "File name too long"},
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

        const Outcome run = RunPreview(arguments, WithMemoryLimit(512));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("blinkorb-preview: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_EQ(outputs.Names(), (std::set<std::string>{"dir", "link.png"}));
    }
}

// A run that goes well says nothing and exits with status 0, also in a
// sanitizer build, whose leak checker looks at every exit: the saver window,
// which lives as long as the program, is no leak to report.
TEST(PreviewTest, ARunThatGoesWellSaysNothing)
{
    ScratchDir dir;
    const char* options = std::getenv("ASAN_OPTIONS");
    const Outcome run = RunPreview(
        {"--size", "64x48", "--ticks", "3", "--out", dir / "frame.png", "--trace", dir / "run.csv"},
        {{},
         {"LSAN_OPTIONS",
          "ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=1"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"frame.png", "run.csv"}));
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

} // namespace
} // namespace preview_test
