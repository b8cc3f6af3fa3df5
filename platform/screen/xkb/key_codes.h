#pragma once

// The key symbols of X11 and xkbcommon, which share their values, for the
// screens that read keys through them.

#include <cstdint>

namespace screen::xkb {

// The PC keyboard's code of the key whose first level has this symbol
// (InputEvent::keyCode), NO_KEY_CODE for keys it does not number.
int KeyCodeOfKeysym(std::uint32_t keysym);

// Whether the symbol is one of the Alt keys'.
bool IsAltKeysym(std::uint32_t keysym);

} // namespace screen::xkb
