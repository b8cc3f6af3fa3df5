#pragma once

// The contract between our window system and a screen: what differs between
// screens (the in-memory one, X11, Wayland) is behind ScreenBackend, in
// neutral types; windows, classes, messages, timers and paint are the window
// system's, built on it (platform/winapi/).

#include "platform/raster/geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#if defined(BLINKORB_LAYER) && BLINKORB_LAYER < BLINKORB_LAYER_SCREEN
#error "the screens' contract is included from a layer below it"
#endif

namespace screen {

using raster::Rect;
using raster::Span;

// A display larger than this in either direction cannot be covered: mouse
// positions travel as signed 16-bit numbers.
inline constexpr std::int32_t MAX_DISPLAY_SIZE = 32767;

enum class MouseButton { Left, Middle, Right };

struct InputEvent {
    enum class Kind {
        KeyDown,
        KeyUp,
        ButtonDown,
        ButtonUp,
        Wheel,
        Motion,
        FocusGained, // the screen gives our program the focus again
        FocusLost,   // another program took it
        // The primary display changed: its size, or which monitor it is.
        // Not input, yet handed over as input is, in order.
        DisplayChange,
        // The screen gave way to another program that must have it alone (a
        // screen locker): it has hidden our windows and let go of the input,
        // and the program is to end as when its windows are closed.
        Close,
    };
    Kind kind;
    // KeyDown, KeyUp: the key's code in the numbering of the PC keyboard
    // that Windows' virtual keys and the web's key codes share ('A' for the
    // A key, 0x1B for Escape), NO_KEY_CODE for a key it does not number.
    int keyCode = 0;
    // KeyDown, KeyUp: Alt is held, or the key is Alt itself.
    bool alt = false;
    MouseButton button = MouseButton::Left;
    // Every mouse event: the pointer's position in screen coordinates.
    int x = 0;
    int y = 0;
    // Wheel: notches turned, away from the user when positive.
    int wheelNotches = 0;
    // DisplayChange: the primary display's new size, and the bits of its
    // pixels.
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};

inline constexpr int NO_KEY_CODE = 0xFF;

// Receives the input a screen reads while waiting.
class InputSink {
public:
    virtual void Input(const InputEvent& event) = 0;

protected:
    ~InputSink() = default;
};

// A window as the screen knows it: the window system's handle value, never
// reused while the screen is in use.
using WindowId = std::uintptr_t;

// What a screen must do for the window system. Screen coordinates are those
// of the primary display: (0, 0) is its top-left corner. One thread calls
// everything.
class ScreenBackend {
public:
    virtual ~ScreenBackend() = default;

    // The primary display's size in pixels, at most MAX_DISPLAY_SIZE each. It
    // may change while the program runs; the screen reads it again when it
    // does. These are the device's pixels as the display shows them, turned
    // with it, whatever a compositor's scale: a window's pixels are shown one
    // for one, so what it draws over a copy of the screen is exact.
    virtual std::int32_t Width() = 0;
    virtual std::int32_t Height() = 0;

    // The top-level windows of our program, in screen coordinates, made
    // hidden. A window paints no background and has no pixels of its own:
    // what it draws lands on the screen, over what was there, and what was
    // there shows again when it goes. A topmost window stays above every
    // other program's: the screen raises it again whenever something covers
    // it. The title is what other programs (and ClaimTitle in another copy of
    // ours) see. False when the screen cannot make the window; the
    // window system then undoes it.
    virtual bool CreateWindow(WindowId id, const Rect& rect, std::string_view title,
                              bool topmost) = 0;
    // Showing puts the window above all others and gives it the keyboard and
    // the pointer, as far as other programs let go of them: a screen keeps
    // trying while the window shows, with the keyboard's focus on it until
    // then, so that no key reaches another program's window (it says once on
    // stderr when they are held for long). From then on all input comes to
    // it, wherever the pointer is and whatever program had the focus, with
    // pointer positions in screen coordinates. Hiding, and destroying, the
    // window that holds the input gives it back. Showing or hiding a window
    // already in that state does nothing.
    virtual void ShowWindow(WindowId id, bool visible) = 0;
    // Moves a window to rect, in screen coordinates. Where a shown window
    // comes to cover more of the screen, it shows there what the screen
    // showed; what it no longer covers shows what is under it again. Unknown
    // ids are ignored.
    virtual void MoveWindow(WindowId id, const Rect& rect) = 0;
    // Unknown ids are ignored.
    virtual void DestroyWindow(WindowId id) = 0;
    // Inverts every pixel of the runs, which are in the window's coordinates
    // and lie within it, where the window is shown; a hidden window draws
    // nothing. The runs of one call never overlap.
    virtual void InvertSpans(WindowId id, std::span<const Span> spans) = 0;

    // Whether the pointer shows over our windows, also while they hold it.
    virtual void SetCursorVisible(bool visible) = 0;

    // Claims a title for this process, for as long as the screen lives: true
    // when this process holds it now (also when it did already), false when
    // another program holds it, by a claim of its own or by a top-level
    // window with exactly this title. The look and the claim are one step,
    // so that of copies started at the same moment exactly one gets it.
    virtual bool ClaimTitle(std::string_view title) = 0;

    // Milliseconds on the screen's clock, which never goes back.
    virtual std::int64_t Now() = 0;
    // Sends what was drawn on its way, then waits until input or a display
    // change arrives or the clock reaches the deadline (at once when it
    // already has), handing all that has arrived to sink, in order. Between
    // them the screen does its own upkeep (re-raising topmost windows, taking
    // the keyboard and the pointer once other programs let go of them),
    // which is never input. True when input came or the deadline passed;
    // false when nothing can ever arrive again: no deadline and no input to
    // come (on a real screen, no window of ours to take it), the screen is
    // gone, or the program was told to end.
    virtual bool Wait(std::optional<std::int64_t> deadline, InputSink& sink) = 0;
};

} // namespace screen
