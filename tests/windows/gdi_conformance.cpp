// Our rasteriser against the system's GDI, in one process: random ellipses
// and lines drawn by GDI on a DIB section and by the rasteriser into a
// picture, compared pixel for pixel. Prints each case that differs and ends
// with a count; exits with status 1 if any differed.
//
// Both are compared as the sets of pixels they cover. An ellipse is drawn in
// copy mode with pen and brush of one colour, so its outline and interior
// form one set, as the rasteriser gives it; a line with the default pen.
//
// Wine's GDI (8.0) fills an ellipse 3 to 6 pixels wide and taller than wide
// from rows partly left over from the ellipses drawn before it: the same
// call covers different pixels depending on what came before, and even the
// first ellipse drawn in a process does not always cover the same. The random
// run leaves those out; the recorded reference pixels cover those shapes.

#include "platform/raster/geometry.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

namespace {

constexpr int CANVAS = 160;
constexpr int CASES = 20'000;
constexpr int MAX_ELLIPSE = 64;
constexpr int MAX_LINE = 100;
constexpr std::uint32_t BLACK = 0x000000;
constexpr std::uint32_t WHITE = 0xFFFFFF;

struct DcDeleter {
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};
struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

// An object selected into a context until the end of the scope.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~Selection() { ::SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A 32-bit top-down DIB section selected into a memory context.
class Canvas {
public:
    Canvas() : dc_(::CreateCompatibleDC(nullptr))
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = CANVAS;
        info.bmiHeader.biHeight = -CANVAS;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_.reset(::CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        pixels_ = static_cast<std::uint32_t*>(bits);
        if (dc_ && bitmap_)
            selection_ = std::make_unique<Selection>(dc_.get(), bitmap_.get());
    }

    bool Ready() const { return selection_ != nullptr; }
    HDC Dc() const { return dc_.get(); }

    void Clear(std::uint32_t background)
    {
        ::GdiFlush();
        background_ = background;
        std::fill(pixels_, pixels_ + CANVAS * CANVAS, background);
    }

    // The pixels drawn on since the last Clear.
    std::vector<bool> Covered() const
    {
        ::GdiFlush();
        std::vector<bool> covered(CANVAS * CANVAS);
        for (int i = 0; i < CANVAS * CANVAS; ++i)
            covered[std::size_t(i)] = (pixels_[i] & 0xFFFFFF) != background_;
        return covered;
    }

private:
    UniqueDc dc_;
    UniqueBitmap bitmap_;
    std::uint32_t* pixels_ = nullptr;
    std::uint32_t background_ = BLACK;
    std::unique_ptr<Selection> selection_;
};

std::vector<bool> ToCovered(const raster::SpanList& spans)
{
    std::vector<bool> covered(CANVAS * CANVAS);
    for (const raster::Span& span : spans)
        for (std::int32_t x = span.x0; x < span.x1; ++x)
            covered[std::size_t(span.y * CANVAS + x)] = true;
    return covered;
}

// Prints the differing pixels of one case; true if there were none.
bool Compare(const char* what, const std::vector<bool>& gdi, const std::vector<bool>& ours)
{
    if (gdi == ours)
        return true;
    std::printf("%s differs:", what);
    for (int y = 0; y < CANVAS; ++y)
        for (int x = 0; x < CANVAS; ++x) {
            const std::size_t i = std::size_t(y * CANVAS + x);
            if (gdi[i] != ours[i])
                std::printf(" %s(%d,%d)", gdi[i] ? "gdi" : "ours", x, y);
        }
    std::putchar('\n');
    return false;
}

bool FilledFromLeftovers(const raster::Rect& box)
{
    const int width = std::abs(box.right - box.left);
    return width >= 3 && width <= 6 && std::abs(box.bottom - box.top) > width;
}

const raster::Rect CLIP{0, 0, CANVAS, CANVAS};

bool CompareEllipse(Canvas& canvas, const raster::Rect& box)
{
    canvas.Clear(BLACK);
    {
        const Selection pen(canvas.Dc(), ::GetStockObject(WHITE_PEN));
        const Selection brush(canvas.Dc(), ::GetStockObject(WHITE_BRUSH));
        ::Ellipse(canvas.Dc(), box.left, box.top, box.right, box.bottom);
    }
    raster::SpanList spans;
    raster::AppendEllipseSpans(box, CLIP, spans);
    char what[128];
    std::snprintf(what, sizeof what, "Ellipse(%d, %d, %d, %d)", box.left, box.top, box.right,
                  box.bottom);
    return Compare(what, canvas.Covered(), ToCovered(spans));
}

} // namespace

int main()
{
    Canvas canvas;
    if (!canvas.Ready()) {
        std::puts("no DIB section to draw on");
        return 1;
    }
    ::SetROP2(canvas.Dc(), R2_COPYPEN);

    // A fixed seed: a difference found stays found.
    std::mt19937 random(20240611);
    const auto uniform = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    int passed = 0;
    int failed = 0;

    for (int i = 0; i < CASES; ++i) {
        // Partly off the canvas now and then, and given either way round.
        const int left = uniform(-MAX_ELLIPSE / 2, CANVAS - MAX_ELLIPSE / 2);
        const int top = uniform(-MAX_ELLIPSE / 2, CANVAS - MAX_ELLIPSE / 2);
        const int right = left + uniform(0, MAX_ELLIPSE);
        const int bottom = top + uniform(0, MAX_ELLIPSE);
        const bool flipX = uniform(0, 3) == 0;
        const bool flipY = uniform(0, 3) == 0;
        const raster::Rect box{flipX ? right : left, flipY ? bottom : top, flipX ? left : right,
                               flipY ? top : bottom};
        if (!FilledFromLeftovers(box))
            (CompareEllipse(canvas, box) ? passed : failed) += 1;
    }

    char what[128];
    // The default pen, black, on a white canvas.
    for (int i = 0; i < CASES; ++i) {
        const int x0 = uniform(-MAX_LINE / 4, CANVAS + MAX_LINE / 4);
        const int y0 = uniform(-MAX_LINE / 4, CANVAS + MAX_LINE / 4);
        int dx = 0;
        int dy = 0;
        do {
            dx = uniform(-MAX_LINE, MAX_LINE);
            dy = uniform(-MAX_LINE, MAX_LINE);
        } while (dx * dx + dy * dy > MAX_LINE * MAX_LINE);
        canvas.Clear(WHITE);
        ::MoveToEx(canvas.Dc(), x0, y0, nullptr);
        ::LineTo(canvas.Dc(), x0 + dx, y0 + dy);
        raster::SpanList spans;
        raster::AppendLineSpans(x0, y0, x0 + dx, y0 + dy, CLIP, spans);
        std::snprintf(what, sizeof what, "MoveToEx(%d, %d) LineTo(%d, %d)", x0, y0, x0 + dx,
                      y0 + dy);
        (Compare(what, canvas.Covered(), ToCovered(spans)) ? passed : failed) += 1;
    }

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
