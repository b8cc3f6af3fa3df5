#pragma once

// A window's picture in two buffers that take turns with the compositor: the
// one it does not hold is drawn in at once, the one it holds keeps the runs it
// lacks until it is let go. Plain pixels, so that it can be tried without a
// compositor; the Wayland screen's windows (window.cpp) hand the buffers over.

#include "platform/raster/geometry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#if defined(BLINKORB_LAYER) && BLINKORB_LAYER < BLINKORB_LAYER_SCREEN
#error "the Wayland screen's buffers are included from a layer below the screens"
#endif

namespace screen::wayland {

// 32-bit pixels, rows top to bottom, each rowLength pixels after the one
// before.
struct PixelView {
    std::uint32_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t rowLength = 0;

    std::uint32_t* Row(std::int32_t y) const { return pixels + y * rowLength; }
};

class DoubleBuffer {
public:
    static constexpr std::size_t COUNT = 2;

    // Takes two buffers of one size that hold the same picture, neither held
    // by the compositor; all of it is yet to be shown.
    void Reset(const PixelView& first, const PixelView& second);
    // Without buffers: inverting does nothing, and there is nothing to commit.
    void Clear();
    bool HasBuffers() const { return buffers_[0].view.pixels != nullptr; }

    // Inverts one primitive's runs, which lie within the buffers and do not
    // overlap one another: at once in a buffer the compositor does not hold,
    // later in one it does.
    void Invert(std::span<const raster::Span> runs);

    // The buffer to hand to the compositor, if something changed since the
    // last commit and it holds neither.
    std::optional<std::size_t> Ready() const;
    // What changed since the last commit, as a few rectangles: primitives that
    // overlap, as a frame's and the one before's do, share one.
    std::span<const raster::Rect> Damage() const { return damage_; }
    // The buffer Ready() named went to the compositor with the damage.
    void Committed(std::size_t buffer);
    // The compositor let go of the buffer: it catches up with the picture.
    void Released(std::size_t buffer);
    bool Held(std::size_t buffer) const { return buffers_[buffer].held; }
    // How many runs a held buffer lacks.
    std::size_t Lacking(std::size_t buffer) const { return buffers_[buffer].missingRuns.size(); }

    // Writes the picture, which lies at from, into target, which lies at to,
    // where the two overlap; both places in the same coordinates, each the
    // size of its pixels.
    void CopyTo(const PixelView& target, const raster::Rect& to, const raster::Rect& from) const;

private:
    struct Buffer {
        PixelView view;
        // Between the commit that hands it to the compositor and its release.
        bool held = false;
        // The runs inverted since the compositor took it, one primitive's
        // after another: primitive i's end where missingEnds[i] says.
        // Inverting is its own undoing, so a primitive inverted again drops
        // out, and an animation's un-drawing keeps this short. Cleared, never
        // shrunk: a steady animation allocates nothing.
        std::vector<raster::Span> missingRuns;
        std::vector<std::size_t> missingEnds;

        void Keep(std::span<const raster::Span> runs);
        void CatchUp();
    };

    void AddDamage(const raster::Rect& changed);

    std::array<Buffer, COUNT> buffers_;
    std::vector<raster::Rect> damage_;
};

} // namespace screen::wayland
