// X key symbols as Windows virtual keys, for the keys a keyboard has.

#include "platform/winsys/winapi.h"

// After winapi.h: Xlib's macros must not reach it.
#include "platform/winsys/x11/internal.h"

#include <utility>

namespace winsys::x11 {
namespace {

// Windows reports this for keys that have no virtual-key code.
constexpr int VK_UNMAPPED = 0xFF;

} // namespace

int VirtualKey(KeySym key)
{
    if (key >= XK_a && key <= XK_z)
        return 'A' + int(key - XK_a);
    // Upper-case letters and digits have the same codes in both.
    if ((key >= XK_A && key <= XK_Z) || (key >= XK_0 && key <= XK_9))
        return int(key);
    if (key >= XK_F1 && key <= XK_F24)
        return 0x70 + int(key - XK_F1);
    if (key >= XK_KP_0 && key <= XK_KP_9)
        return 0x60 + int(key - XK_KP_0);
    static constexpr std::pair<KeySym, int> KEYS[] = {
        {XK_BackSpace, 0x08},
        {XK_Tab, 0x09},
        {XK_ISO_Left_Tab, 0x09},
        {XK_Return, VK_RETURN},
        {XK_KP_Enter, VK_RETURN},
        {XK_Shift_L, 0x10},
        {XK_Shift_R, 0x10},
        {XK_Control_L, 0x11},
        {XK_Control_R, 0x11},
        {XK_Alt_L, VK_MENU},
        {XK_Alt_R, VK_MENU},
        {XK_Meta_L, VK_MENU},
        {XK_Meta_R, VK_MENU},
        {XK_Pause, 0x13},
        {XK_Caps_Lock, 0x14},
        {XK_Escape, VK_ESCAPE},
        {XK_space, VK_SPACE},
        {XK_Prior, 0x21},
        {XK_Next, 0x22},
        {XK_End, 0x23},
        {XK_Home, 0x24},
        {XK_Left, 0x25},
        {XK_Up, 0x26},
        {XK_Right, 0x27},
        {XK_Down, 0x28},
        {XK_Print, 0x2C},
        {XK_Insert, 0x2D},
        {XK_Delete, 0x2E},
        {XK_Super_L, 0x5B},
        {XK_Super_R, 0x5C},
        {XK_Menu, 0x5D},
        {XK_KP_Multiply, 0x6A},
        {XK_KP_Add, 0x6B},
        {XK_KP_Subtract, 0x6D},
        {XK_KP_Decimal, 0x6E},
        {XK_KP_Divide, 0x6F},
        {XK_Num_Lock, 0x90},
        {XK_Scroll_Lock, 0x91},
        {XK_semicolon, 0xBA},
        {XK_equal, 0xBB},
        {XK_comma, 0xBC},
        {XK_minus, 0xBD},
        {XK_period, 0xBE},
        {XK_slash, 0xBF},
        {XK_grave, 0xC0},
        {XK_bracketleft, 0xDB},
        {XK_backslash, 0xDC},
        {XK_bracketright, 0xDD},
        {XK_apostrophe, 0xDE},
    };
    for (const auto& [sym, virtualKey] : KEYS)
        if (sym == key)
            return virtualKey;
    return VK_UNMAPPED;
}

} // namespace winsys::x11
