// A Wayland window's two buffers on pictures in memory, with the test as the
// compositor: it takes the buffer each commit names, shows the damaged part
// of it, and lets go of buffers when it pleases. Every committed buffer must
// be the picture as drawn, and so must what the compositor shows.

#include "platform/screen/wayland/double_buffer.h"

#include "platform/raster/picture.h"
#include "tests/support/pictures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace raster {

void PrintTo(const Rect& r, std::ostream* out)
{
    *out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

} // namespace raster

namespace {

using raster::Picture;
using raster::Rect;
using raster::SpanList;
using screen::wayland::DoubleBuffer;
using screen::wayland::PixelView;

constexpr std::int32_t WIDTH = 96;
constexpr std::int32_t HEIGHT = 64;

PixelView View(Picture& picture)
{
    return {picture.Row(0), picture.Width(), picture.Height(), picture.Width()};
}

SpanList Ellipse(const Rect& box)
{
    SpanList runs;
    raster::AppendEllipseSpans(box, {0, 0, WIDTH, HEIGHT}, runs);
    return runs;
}

SpanList Line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    SpanList runs;
    raster::AppendLineSpans(x0, y0, x1, y1, {0, 0, WIDTH, HEIGHT}, runs);
    return runs;
}

// The bounds of a primitive's runs.
Rect Bounds(const SpanList& runs)
{
    Rect bounds{WIDTH, HEIGHT, 0, 0};
    for (const raster::Span& s : runs)
        bounds = raster::Union(bounds, {s.x0, s.y, s.x1, s.y + 1});
    return bounds;
}

// Two buffers that start as a patterned picture, the picture as drawn, and
// what the compositor shows.
class DoubleBufferTest : public testing::Test {
protected:
    DoubleBufferTest() { frames_.Reset(View(buffers_[0]), View(buffers_[1])); }

    void Invert(const SpanList& runs)
    {
        frames_.Invert(runs);
        drawn_.InvertSpans(runs);
    }

    // Hands the ready buffer to the compositor, which shows its damaged part;
    // the buffer, if any. Each committed buffer, and what shows, must be the
    // picture as drawn.
    std::optional<std::size_t> Commit()
    {
        const std::optional<std::size_t> ready = frames_.Ready();
        if (!ready)
            return std::nullopt;
        const Picture& buffer = buffers_[*ready];
        EXPECT_TRUE(buffer == drawn_) << "buffer " << *ready << " is not the picture as drawn";
        for (const Rect& r : frames_.Damage())
            for (std::int32_t y = r.top; y < r.bottom; ++y)
                for (std::int32_t x = r.left; x < r.right; ++x)
                    shown_.At(x, y) = buffer.At(x, y);
        frames_.Committed(*ready);
        EXPECT_TRUE(frames_.Held(*ready));
        EXPECT_TRUE(shown_ == drawn_) << "the damage misses a change";
        return ready;
    }

    void Release(std::size_t buffer)
    {
        frames_.Released(buffer);
        EXPECT_FALSE(frames_.Held(buffer));
        EXPECT_TRUE(buffers_[buffer] == drawn_) << "buffer " << buffer << " did not catch up";
    }

    const Picture start_ = test::Pattern(WIDTH, HEIGHT);
    std::array<Picture, DoubleBuffer::COUNT> buffers_{start_, start_};
    Picture drawn_ = start_;
    // The compositor's picture before the first commit is not ours.
    Picture shown_{WIDTH, HEIGHT, 0xFF000000};
    DoubleBuffer frames_;
};

// A figure at a place: a disc and two diameters, as the saver's frames have.
std::vector<SpanList> Figure(std::int32_t x, std::int32_t y)
{
    return {Ellipse({x - 10, y - 10, x + 11, y + 11}), Line(x - 10, y, x + 10, y),
            Line(x, y - 10, x, y + 10)};
}

TEST_F(DoubleBufferTest, ABufferReleasedBeforeTheNextFrameTakesTheNextCommit)
{
    ASSERT_EQ(Commit(), 0u) << "the first picture is not committed whole";
    std::vector<SpanList> previous;
    for (int frame = 1; frame <= 6; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        for (const SpanList& runs : previous)
            Invert(runs);
        previous = Figure(20 + 8 * frame, 15 + 5 * frame);
        for (const SpanList& runs : previous)
            Invert(runs);
        // The other buffer than the one the compositor has; then it lets go
        // of that one.
        const std::size_t held = frame % 2 == 1 ? 0 : 1;
        EXPECT_EQ(Commit(), 1 - held);
        Release(held);
    }
    EXPECT_FALSE(frames_.Ready().has_value()) << "a commit without a change";
}

TEST_F(DoubleBufferTest, ABufferHeldForFramesCatchesUpWithOnlyTheRunsOfTheLastFigure)
{
    for (const int heldFrames : {1, 2, 5, 50}) {
        SCOPED_TRACE(std::to_string(heldFrames) + " frames held");
        // The first buffer stays with the compositor while the second goes
        // back and forth.
        std::optional<std::size_t> first = Commit();
        if (!first) {
            Invert(Line(0, 0, WIDTH - 1, HEIGHT - 1));
            first = Commit();
        }
        ASSERT_TRUE(first.has_value());
        std::vector<SpanList> previous;
        std::size_t oneFigure = 0;
        for (int frame = 1; frame <= heldFrames; ++frame) {
            for (const SpanList& runs : previous)
                Invert(runs);
            previous = Figure(15 + frame % 60, 12 + frame % 40);
            oneFigure = 0;
            for (const SpanList& runs : previous) {
                Invert(runs);
                oneFigure += runs.size();
            }
            const std::optional<std::size_t> other = Commit();
            ASSERT_EQ(other, 1 - *first);
            Release(*other);
            EXPECT_LE(frames_.Lacking(*first), oneFigure) << "frame " << frame;
        }
        Release(*first);
        for (const SpanList& runs : previous)
            Invert(runs);
        EXPECT_EQ(Commit(), *first);
        Release(*first);
    }
}

TEST_F(DoubleBufferTest, WhileBothAreHeldNothingIsCommittedAndTheFirstReleasedTakesAll)
{
    Commit();
    Invert(Ellipse({5, 5, 40, 30}));
    ASSERT_EQ(Commit(), 1u);
    for (int frame = 0; frame < 4; ++frame) {
        Invert(Line(frame, 0, WIDTH - 1 - frame, HEIGHT - 1));
        EXPECT_FALSE(frames_.Ready().has_value()) << "a buffer the compositor holds is ready";
    }
    Release(1);
    EXPECT_EQ(Commit(), 1u);
    Release(0);
    Invert(Ellipse({50, 20, 90, 60}));
    EXPECT_EQ(Commit(), 0u);
}

TEST_F(DoubleBufferTest, RunsInvertedTwiceWhileHeldDropOut)
{
    Commit();
    const SpanList disc = Ellipse({10, 10, 50, 40});
    const SpanList line = Line(0, 30, WIDTH - 1, 2);
    Invert(disc);
    EXPECT_EQ(frames_.Lacking(0), disc.size());
    Invert(line);
    Invert(disc);
    EXPECT_EQ(frames_.Lacking(0), line.size()) << "the disc, drawn and undrawn, is still kept";
    Invert(line);
    EXPECT_EQ(frames_.Lacking(0), 0u);
    // Runs equal in part are not the same primitive.
    const SpanList shorter(line.begin(), line.end() - 1);
    Invert(line);
    Invert(shorter);
    EXPECT_EQ(frames_.Lacking(0), line.size() + shorter.size());
    Release(0);
    EXPECT_EQ(frames_.Lacking(0), 0u);
}

TEST_F(DoubleBufferTest, DamageIsOneRectangleWherePrimitivesOverlap)
{
    const SpanList disc = Ellipse({10, 10, 30, 30});
    const SpanList crossing = Line(0, 20, 40, 20);
    const SpanList apart = Ellipse({60, 40, 80, 60});
    struct Case {
        const char* name;
        std::vector<SpanList> primitives;
        std::vector<Rect> damage;
    };
    const Case cases[] = {
        {"one", {disc}, {Bounds(disc)}},
        {"two that overlap", {disc, crossing}, {Union(Bounds(disc), Bounds(crossing))}},
        {"two apart", {disc, apart}, {Bounds(disc), Bounds(apart)}},
        {"the same twice", {disc, disc}, {Bounds(disc)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Commit();
        for (std::size_t i = 0; i < DoubleBuffer::COUNT; ++i)
            if (frames_.Held(i))
                Release(i);
        for (const SpanList& runs : c.primitives)
            Invert(runs);
        const auto damage = frames_.Damage();
        EXPECT_EQ(std::vector<Rect>(damage.begin(), damage.end()), c.damage);
    }
    // Many apart: a few rectangles still, which cover every change.
    Commit();
    for (std::int32_t i = 0; i < 45; ++i)
        Invert(Line(2 * i, i % 7 * 9, 2 * i, i % 7 * 9 + 5));
    EXPECT_LE(frames_.Damage().size(), 32u);
    Commit();
}

TEST_F(DoubleBufferTest, CopiesThePictureAsDrawnToAnotherPlaceWhetherOrNotABufferIsFree)
{
    // The window moves from (100, 50) to (130, 70) of the screen; the new
    // buffer keeps what both places cover.
    const Rect from{100, 50, 100 + WIDTH, 50 + HEIGHT};
    const Rect to{130, 70, 130 + WIDTH, 70 + HEIGHT};
    for (const int heldBuffers : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(heldBuffers) + " held");
        for (int i = 0; i < heldBuffers; ++i) {
            Invert(Ellipse({40 + 10 * i, 30, 90, 60}));
            ASSERT_TRUE(Commit().has_value());
        }
        Invert(Figure(70, 40)[0]);
        Invert(Line(30, 63, 95, 20));
        Picture moved(WIDTH, HEIGHT, 0x123456);
        frames_.CopyTo(View(moved), to, from);
        for (std::int32_t y = 0; y < HEIGHT; ++y)
            for (std::int32_t x = 0; x < WIDTH; ++x) {
                const std::int32_t oldX = x + to.left - from.left, oldY = y + to.top - from.top;
                const bool kept = oldX < WIDTH && oldY < HEIGHT;
                ASSERT_EQ(moved.At(x, y), kept ? drawn_.At(oldX, oldY) : 0x123456u)
                    << "at (" << x << ", " << y << ")";
            }
        for (std::size_t i = 0; i < DoubleBuffer::COUNT; ++i)
            if (frames_.Held(i))
                Release(i);
    }
}

TEST_F(DoubleBufferTest, EveryCommittedBufferIsThePictureAsDrawnOverRandomFramesAndReleases)
{
    std::mt19937 random(20240611);
    const auto below = [&](std::uint32_t n) { return std::int32_t(random() % n); };
    const auto randomPrimitive = [&] {
        const std::int32_t x = below(WIDTH), y = below(HEIGHT);
        if (below(2) == 0)
            return Ellipse({x - below(30), y - below(30), x + 1 + below(30), y + 1 + below(30)});
        return Line(x, y, below(WIDTH), below(HEIGHT));
    };
    std::vector<SpanList> previous;
    int commits = 0;
    for (int frame = 0; frame < 400; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // How eagerly the compositor lets go changes every 40 frames: at
        // once, now and then, seldom, or holding on for long.
        const std::uint32_t releaseOdds[] = {1, 2, 6, 40};
        const std::uint32_t odds = releaseOdds[(frame / 40) % 4];
        // Mostly the last frame undrawn and a new one drawn, as an animation
        // does; now and then primitives left standing.
        if (below(8) != 0)
            for (const SpanList& runs : previous)
                Invert(runs);
        previous.clear();
        for (std::int32_t n = 1 + below(6); n > 0; --n) {
            previous.push_back(randomPrimitive());
            Invert(previous.back());
            // A release may come between primitives too.
            if (below(10) == 0)
                for (std::size_t i = 0; i < DoubleBuffer::COUNT; ++i)
                    if (frames_.Held(i) && below(odds) == 0)
                        Release(i);
        }
        commits += Commit().has_value();
        for (std::size_t i = 0; i < DoubleBuffer::COUNT; ++i)
            if (frames_.Held(i) && below(odds) == 0)
                Release(i);
        if (HasFailure())
            return;
    }
    EXPECT_GT(commits, 100);
    for (std::size_t i = 0; i < DoubleBuffer::COUNT; ++i)
        if (frames_.Held(i))
            Release(i);
}

TEST(DoubleBufferWithoutBuffersTest, DrawsNothingAndCommitsNothing)
{
    DoubleBuffer frames;
    frames.Invert(Line(0, 0, 10, 10));
    EXPECT_FALSE(frames.Ready().has_value());
    Picture picture(WIDTH, HEIGHT);
    Picture copy = picture;
    frames.Reset(View(picture), View(copy));
    frames.Clear();
    frames.Invert(Line(0, 0, 10, 10));
    EXPECT_FALSE(frames.Ready().has_value());
    EXPECT_TRUE(picture == Picture(WIDTH, HEIGHT));
}

} // namespace
