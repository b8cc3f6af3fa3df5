// The Wayland screen's input: seats, whose keyboards and pointers come and
// go while the program runs, read into the window system's events.

#include "platform/screen/wayland/internal.h"
#include "platform/screen/xkb/key_codes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace screen::wayland {
namespace {

// From linux/input-event-codes.h.
constexpr std::uint32_t BTN_LEFT = 0x110;
constexpr std::uint32_t BTN_RIGHT = 0x111;
constexpr std::uint32_t BTN_MIDDLE = 0x112;
// Evdev's key codes are the keymap's less 8.
constexpr std::uint32_t EVDEV_OFFSET = 8;

using SeatState = WaylandScreen::SeatState;

SeatState& StateOf(void* data)
{
    return *static_cast<SeatState*>(data);
}

const wl_keyboard_listener KEYBOARD_LISTENER = {
    .keymap =
        [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
            StateOf(data).screen->Keymap(StateOf(data), format, fd, size);
        },
    .enter = [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface,
                wl_array*) { StateOf(data).screen->KeyboardFocus(StateOf(data), surface, true); },
    .leave =
        [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface) {
            StateOf(data).screen->KeyboardFocus(StateOf(data), surface, false);
        },
    .key =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
           std::uint32_t state) {
            StateOf(data).screen->Key(StateOf(data), key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
        },
    .modifiers =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
           std::uint32_t locked, std::uint32_t group) {
            if (const auto& keys = StateOf(data).keys)
                xkb_state_update_mask(keys.get(), depressed, latched, locked, 0, 0, group);
        },
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_pointer_listener POINTER_LISTENER = {
    .enter =
        [](void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
           wl_fixed_t y) {
            StateOf(data).screen->PointerEnter(StateOf(data), serial, surface, x, y);
        },
    .leave =
        [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
            StateOf(data).screen->PointerLeave(StateOf(data), surface);
        },
    .motion = [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x,
                 wl_fixed_t y) { StateOf(data).screen->PointerAt(StateOf(data), x, y); },
    .button =
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
           std::uint32_t state) {
            StateOf(data).screen->Button(StateOf(data), button,
                                         state == WL_POINTER_BUTTON_STATE_PRESSED);
        },
    .axis = [](void* data, wl_pointer*, std::uint32_t, std::uint32_t axis,
               wl_fixed_t value) { StateOf(data).screen->Axis(StateOf(data), axis, value); },
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    .axis_discrete = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    .axis_value120 = nullptr,
};

} // namespace

void Destroy(wl_keyboard* keyboard)
{
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard);
    else
        wl_keyboard_destroy(keyboard);
}

void Destroy(wl_pointer* pointer)
{
    if (wl_pointer_get_version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION)
        wl_pointer_release(pointer);
    else
        wl_pointer_destroy(pointer);
}

void WaylandScreen::AddSeat(wl_registry* registry, std::uint32_t name, std::uint32_t version)
{
    static const wl_seat_listener LISTENER = {
        .capabilities =
            [](void* data, wl_seat*, std::uint32_t capabilities) {
                StateOf(data).screen->SeatCapabilities(StateOf(data), capabilities);
            },
        .name = [](void*, wl_seat*, const char*) {},
    };
    auto state = std::make_unique<SeatState>();
    state->screen = this;
    // Version 5: the pointer's frames and discrete axis steps, which the
    // listener above takes and ignores.
    state->seat.reset(static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u))));
    wl_seat_add_listener(state->seat.get(), &LISTENER, state.get());
    seats_[name] = std::move(state);
}

void WaylandScreen::SeatCapabilities(SeatState& s, std::uint32_t capabilities)
{
    const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (keyboard && !s.keyboard) {
        s.keyboard.reset(wl_seat_get_keyboard(s.seat.get()));
        wl_keyboard_add_listener(s.keyboard.get(), &KEYBOARD_LISTENER, &s);
    } else if (!keyboard && s.keyboard) {
        s.keyboard.reset();
        s.keys.reset();
        s.keymap.reset();
        s.focusElsewhere = false;
    }
    const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (pointer && !s.pointer) {
        s.pointer.reset(wl_seat_get_pointer(s.seat.get()));
        wl_pointer_add_listener(s.pointer.get(), &POINTER_LISTENER, &s);
    } else if (!pointer && s.pointer) {
        s.pointer.reset();
        s.pointerFocus = nullptr;
        s.pointerSeenOn = nullptr;
    }
}

void WaylandScreen::Keymap(SeatState& s, std::uint32_t format, int fd, std::uint32_t size)
{
    const FileDescriptor file(fd);
    // A keyboard without a keymap still ends the saver: its keys have no
    // virtual key.
    s.keys.reset();
    s.keymap.reset();
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0)
        return;
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (text == MAP_FAILED)
        return;
    s.keymap.reset(xkb_keymap_new_from_buffer(
        xkb_.get(), static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size),
        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    munmap(text, size);
    if (s.keymap)
        s.keys.reset(xkb_state_new(s.keymap.get()));
}

void WaylandScreen::KeyboardFocus(SeatState& s, wl_surface* surface, bool entered)
{
    // Keys already held as the focus comes are not pressed now: the
    // compositor lists them with the entry, which is all that is done with
    // them.
    if (!IsOurs(surface))
        return;
    s.focusElsewhere = !entered;
    if (!entered)
        ScheduleLockProbe();
}

void WaylandScreen::ReportFocus()
{
    // A keyboard that goes away leaves our surface first: only a keyboard
    // still there with its focus on another surface has taken it from us.
    // Asked after each read, which has both the leave and the keyboard's
    // going.
    bool lost = false;
    for (const auto& [name, s] : seats_)
        lost = lost || (s->keyboard && s->focusElsewhere);
    if (lost != focusLost_)
        input_.push_back({lost ? InputEvent::Kind::FocusLost : InputEvent::Kind::FocusGained});
    focusLost_ = lost;
}

void WaylandScreen::Key(SeatState& s, std::uint32_t key, bool down)
{
    InputEvent e{.kind = down ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp,
                 .keyCode = NO_KEY_CODE};
    if (s.keys) {
        const xkb_keycode_t code = key + EVDEV_OFFSET;
        // The key's own symbol, whatever the modifiers, as X11 reports it.
        const xkb_keysym_t* symbols = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(
            s.keymap.get(), code, xkb_state_key_get_layout(s.keys.get(), code), 0, &symbols);
        // The modifiers are from before the key: Alt's own press comes
        // without them, yet counts as one with Alt.
        e.alt = xkb_state_mod_name_is_active(s.keys.get(), XKB_MOD_NAME_ALT,
                                             XKB_STATE_MODS_EFFECTIVE) > 0;
        if (count > 0) {
            e.keyCode = xkb::KeyCodeOfKeysym(symbols[0]);
            e.alt = e.alt || xkb::IsAltKeysym(symbols[0]);
        }
    }
    input_.push_back(e);
}

void WaylandScreen::PointerEnter(SeatState& s, std::uint32_t serial, wl_surface* surface,
                                 wl_fixed_t x, wl_fixed_t y)
{
    if (!IsOurs(surface)) {
        s.pointerFocus = nullptr;
        return;
    }
    // A pointer that comes back to where we last saw it has not moved: sway
    // takes the pointer away as it hides a resting cursor and gives it back
    // there. One that comes back elsewhere has, and the entry may be all we
    // hear of that move: wlroots sends no motion to where an entry put it.
    // Where the pointer was before its first entry, we cannot know.
    const double atX = wl_fixed_to_double(x), atY = wl_fixed_to_double(y);
    const bool moved = s.pointerSeenOn == surface && (atX != s.pointerX || atY != s.pointerY);
    s.pointerFocus = surface;
    s.pointerSeenOn = surface;
    s.enterSerial = serial;
    s.pointerX = atX;
    s.pointerY = atY;
    // The compositor shows its own cursor until a surface sets one, on
    // every entry.
    if (!cursorVisible_ || mapping_)
        HideCursor(s);
    if (moved)
        input_.push_back(PointerEvent(s, InputEvent::Kind::Motion));
}

void WaylandScreen::PointerLeave(SeatState& s, wl_surface* surface)
{
    s.pointerFocus = nullptr;
    if (IsOurs(surface))
        ScheduleLockProbe();
}

void WaylandScreen::HideCursor(SeatState& s)
{
    if (s.pointer && s.pointerFocus)
        wl_pointer_set_cursor(s.pointer.get(), s.enterSerial, nullptr, 0, 0);
}

void WaylandScreen::SetCursorVisible(bool visible)
{
    // A shown cursor is the compositor's own, which comes back as the
    // pointer enters the next surface: we have no picture of one to set.
    cursorVisible_ = visible;
    if (!visible)
        for (auto& [name, s] : seats_)
            HideCursor(*s);
}

InputEvent WaylandScreen::PointerEvent(const SeatState& s, InputEvent::Kind kind) const
{
    // Surface coordinates are the output's logical ones, over which the
    // window's pixels are shown; the window system's are those pixels.
    const WindowState* w = WindowOf(s.pointerFocus);
    if (!w)
        return {.kind = kind};
    // The pointer enters no surface of ours before it shows over a size.
    const auto ratio = [](std::int32_t pixels, std::int32_t shown) {
        return double(std::max(pixels, 1)) / std::max(shown, 1);
    };
    const double across = ratio(w->rect.right - w->rect.left, w->shownWidth);
    const double down = ratio(w->rect.bottom - w->rect.top, w->shownHeight);
    // The compositor may put the pointer anywhere; the window system's
    // positions are 16-bit.
    const auto position = [&](std::int32_t start, double offset, double ratio) {
        return int(std::clamp(start + std::floor(offset * ratio), -32768.0, 32767.0));
    };
    return {.kind = kind,
            .x = position(w->rect.left, s.pointerX, across),
            .y = position(w->rect.top, s.pointerY, down)};
}

void WaylandScreen::PointerAt(SeatState& s, wl_fixed_t x, wl_fixed_t y)
{
    // A motion to where the pointer already is moves nothing: mutter sends
    // one with the entry as it looks again for the surface under a resting
    // pointer.
    if (!s.pointerFocus ||
        (wl_fixed_to_double(x) == s.pointerX && wl_fixed_to_double(y) == s.pointerY))
        return;
    s.pointerX = wl_fixed_to_double(x);
    s.pointerY = wl_fixed_to_double(y);
    input_.push_back(PointerEvent(s, InputEvent::Kind::Motion));
}

void WaylandScreen::Button(SeatState& s, std::uint32_t button, bool down)
{
    if (!s.pointerFocus)
        return;
    InputEvent e =
        PointerEvent(s, down ? InputEvent::Kind::ButtonDown : InputEvent::Kind::ButtonUp);
    switch (button) {
    case BTN_LEFT:
        e.button = MouseButton::Left;
        break;
    case BTN_MIDDLE:
        e.button = MouseButton::Middle;
        break;
    case BTN_RIGHT:
        e.button = MouseButton::Right;
        break;
    default:
        return;
    }
    input_.push_back(e);
}

void WaylandScreen::Axis(SeatState& s, std::uint32_t axis, wl_fixed_t value)
{
    if (!s.pointerFocus || axis != WL_POINTER_AXIS_VERTICAL_SCROLL || value == 0)
        return;
    // A step down the page is a turn of the wheel towards the user.
    InputEvent e = PointerEvent(s, InputEvent::Kind::Wheel);
    e.wheelNotches = value > 0 ? -1 : 1;
    input_.push_back(e);
}

} // namespace screen::wayland
