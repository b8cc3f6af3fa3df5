// Key symbols as the PC keyboard's key codes, for the keys a keyboard has.
// X11 and xkbcommon share the symbols' values.

#include "platform/screen/xkb/key_codes.h"

#include "platform/screen/screen_backend.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdint>
#include <utility>

namespace screen::xkb {
namespace {

// Codes that more than one symbol below maps to, named so that each pair (Return and keypad Enter,
// left and right Alt or Meta) shares one value.
constexpr int RETURN = 0x0D;
constexpr int ALT = 0x12;
constexpr int ESCAPE = 0x1B;
constexpr int SPACE = 0x20;

} // namespace

// True for exactly the four symbols that KeyCodeOfKeysym maps to ALT.
bool IsAltKeysym(std::uint32_t key)
{
    return key == XKB_KEY_Alt_L || key == XKB_KEY_Alt_R || key == XKB_KEY_Meta_L ||
           key == XKB_KEY_Meta_R;
}

// Contiguous symbol ranges are checked first, then the table; a symbol matched by neither gives
// NO_KEY_CODE.
int KeyCodeOfKeysym(std::uint32_t key)
{
    // Lower-case letters give the upper-case letter's code: XKB_KEY_c is 'A' + 2, so 'C'.
    if (key >= XKB_KEY_a && key <= XKB_KEY_z)
        return 'A' + int(key - XKB_KEY_a);
    // Upper-case letters and digits have the same codes in both.
    if ((key >= XKB_KEY_A && key <= XKB_KEY_Z) || (key >= XKB_KEY_0 && key <= XKB_KEY_9))
        return int(key);
    // Function keys count up from 0x70: F1 is 0x70, F12 is 0x7B, F24 is 0x87.
    if (key >= XKB_KEY_F1 && key <= XKB_KEY_F24)
        return 0x70 + int(key - XKB_KEY_F1);
    // Keypad digits count up from 0x60: KP_5 is 0x65.
    if (key >= XKB_KEY_KP_0 && key <= XKB_KEY_KP_9)
        return 0x60 + int(key - XKB_KEY_KP_0);
    // Left and right variants share a code, and ISO_Left_Tab (Tab with Shift) gives Tab's 0x09.
    static constexpr std::pair<std::uint32_t, int> KEYS[] = {
        {XKB_KEY_BackSpace, 0x08},
        {XKB_KEY_Tab, 0x09},
        {XKB_KEY_ISO_Left_Tab, 0x09},
        {XKB_KEY_Return, RETURN},
        {XKB_KEY_KP_Enter, RETURN},
        {XKB_KEY_Shift_L, 0x10},
        {XKB_KEY_Shift_R, 0x10},
        {XKB_KEY_Control_L, 0x11},
        {XKB_KEY_Control_R, 0x11},
        {XKB_KEY_Alt_L, ALT},
        {XKB_KEY_Alt_R, ALT},
        {XKB_KEY_Meta_L, ALT},
        {XKB_KEY_Meta_R, ALT},
        {XKB_KEY_Pause, 0x13},
        {XKB_KEY_Caps_Lock, 0x14},
        {XKB_KEY_Escape, ESCAPE},
        {XKB_KEY_space, SPACE},
        {XKB_KEY_Prior, 0x21},
        {XKB_KEY_Next, 0x22},
        {XKB_KEY_End, 0x23},
        {XKB_KEY_Home, 0x24},
        {XKB_KEY_Left, 0x25},
        {XKB_KEY_Up, 0x26},
        {XKB_KEY_Right, 0x27},
        {XKB_KEY_Down, 0x28},
        {XKB_KEY_Print, 0x2C},
        {XKB_KEY_Insert, 0x2D},
        {XKB_KEY_Delete, 0x2E},
        {XKB_KEY_Super_L, 0x5B},
        {XKB_KEY_Super_R, 0x5C},
        {XKB_KEY_Menu, 0x5D},
        {XKB_KEY_KP_Multiply, 0x6A},
        {XKB_KEY_KP_Add, 0x6B},
        {XKB_KEY_KP_Subtract, 0x6D},
        {XKB_KEY_KP_Decimal, 0x6E},
        {XKB_KEY_KP_Divide, 0x6F},
        {XKB_KEY_Num_Lock, 0x90},
        {XKB_KEY_Scroll_Lock, 0x91},
        {XKB_KEY_semicolon, 0xBA},
        {XKB_KEY_equal, 0xBB},
        {XKB_KEY_comma, 0xBC},
        {XKB_KEY_minus, 0xBD},
        {XKB_KEY_period, 0xBE},
        {XKB_KEY_slash, 0xBF},
        {XKB_KEY_grave, 0xC0},
        {XKB_KEY_bracketleft, 0xDB},
        {XKB_KEY_backslash, 0xDC},
        {XKB_KEY_bracketright, 0xDD},
        {XKB_KEY_apostrophe, 0xDE},
    };
    // Linear search; each symbol appears once, so the entries' order does not matter.
    for (const auto& [sym, virtualKey] : KEYS)
        if (sym == key)
            return virtualKey;
    return NO_KEY_CODE;
}

} // namespace screen::xkb
